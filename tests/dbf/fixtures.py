#!/usr/bin/python3
"""Writes the DBF tables the tests read, with Debian's python3-dbf (a writer
independent of ours), into the folder given as the first argument.

  clientes.dbf  dBase III, cp1252, memo (.dbt): customers, one deleted
  ARTS.DBF      Visual FoxPro, cp850: articles (currency, double, datetime)
  trasp.dbf     Visual FoxPro, cp850, memo (.fpt): transfers
  tipos.dbf     Visual FoxPro, cp1252, memo: one field of every type

python3-dbf strips character values on the way in; the ERP stores its keys
right-aligned, so right_align() then moves the stored keys of those fields
to the right of their width, as the ERP leaves them.

A second argument "cambiado" writes clientes.dbf with one row less and one
row more than the first form (what verify must notice); "cxc N" writes
only cxc.dbf (dBase III) with N movements, for loads of many chunks;
"ancha" writes only bitacora.dbf (dBase III): 1,000 rows of 70 fields, of
which the 500th is written twice, a table without a key as wide as the
placeholders of a statement allow only a few hundred rows of.
"""
import datetime
import os
import sys

import dbf

out = sys.argv[1]
changed = len(sys.argv) > 2 and sys.argv[2] == "cambiado"
movements = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "cxc" else 0
wide = len(sys.argv) > 2 and sys.argv[2] == "ancha"


def right_align(name, fields):
    """Rewrites the values of `fields` (upper-case names) right-aligned in place."""
    path = os.path.join(out, name)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        count = int.from_bytes(data[4:8], "little")
        header = int.from_bytes(data[8:10], "little")
        size = int.from_bytes(data[10:12], "little")
        at, offset, where = 32, 1, {}
        while data[at] != 0x0D:
            fname = data[at:at + 11].split(b"\0")[0].decode()
            length = data[at + 16]
            where[fname] = (offset, length)
            offset += length
            at += 32
        for r in range(count):
            for fname in fields:
                start = header + r * size + where[fname][0]
                length = where[fname][1]
                data[start:start + length] = data[start:start + length].strip().rjust(length)
        f.seek(0)
        f.write(data)


def table(name, spec, kind, codepage, rows, deleted=(), ralign=()):
    t = dbf.Table(os.path.join(out, name), spec, dbf_type=kind, codepage=codepage)
    t.open(dbf.READ_WRITE)
    for row in rows:
        t.append(row)
    for i in deleted:
        dbf.delete(t[i])
    t.close()
    right_align(name, ralign)


if movements:
    table("cxc.dbf", "keycxc C(10); numcli C(5); tipodoc C(2); numdoc C(10); fecha D; importe N(14,2); concepto C(60)",
          "db3", "cp1252",
          [("%d" % i, "%d" % (i % 40), "FA", "%d" % (i * 7), datetime.date(2024, 1 + i % 12, 1 + i % 28),
            (i % 1000) * 1.25 - 300, "Cargo número %d, ñandú" % i) for i in range(1, movements + 1)],
          deleted=[10, 11], ralign=["KEYCXC", "NUMCLI", "NUMDOC"])
    sys.exit(0)

if wide:
    rows = [(datetime.date(2024, 1 + i % 12, 1 + i % 28), "fila %d" % i) + tuple(i * 100 + c for c in range(68))
            for i in range(1, 1000)]
    rows.insert(500, rows[499])
    table("bitacora.dbf", "fecha D; texto C(30); " + "; ".join("c%02d N(6,0)" % c for c in range(68)), "db3", "cp1252", rows)
    sys.exit(0)

clientes = [
    ("    1", "José Ñúñez Peña", 15000.0, 30, 1500.5, datetime.date(2024, 3, 7), "Prefiere pagar en efectivo.\r\nLínea dos", True),
    ("    2", "Años Dorados, S.A.", 0.0, 0, -20.25, None, "", False),
    ("    3", "  Cliente con blancos  ", 500.0, 15, 0.0, datetime.date(1999, 12, 31), "", None),
    ("    4", "Borrado", 0.0, 0, 0.0, None, "", False),
    ("00005", "Ünico & <Especial>", 99999999999.99, 9999, 12.3, datetime.date(2000, 2, 29), "ñ", True),
]
if changed:
    clientes = [c for c in clientes if c[0] != "    2"]
    clientes.append(("    6", "Nuevo en el ERP", 0.0, 0, 7.0, datetime.date(2025, 1, 2), "", False))
table("clientes.dbf",
      "numcli C(5); nombre C(60); limcred N(14,2); diascred N(4,0); saldo N(14,2); fecalta D; notas M; activo L",
      "db3", "cp1252", clientes, deleted=[i for i, c in enumerate(clientes) if c[1] == "Borrado"], ralign=["NUMCLI"])

table("ARTS.DBF",
      "numart C(20); descrip C(80); linea C(5); precio1 Y; costo B; existencia N(14,3); eskit L; fecalta D; ultmod T",
      "vfp", "cp850", [
          ("A-100", "Piñata de cartón", "   12", 150.5, 98.5, 10.5, False, datetime.date(2023, 1, 15),
           datetime.datetime(2024, 3, 7, 14, 5, 9)),
          ("   B-7", "Añil azul ÁÉÍÓÚ", "    3", 0, 0, -2.125, True, None, None),
      ], ralign=["LINEA"])

table("trasp.dbf",
      "numdoc C(10); fecha D; almorig C(2); almdest C(2); status C(1); info M; ultmod T",
      "vfp", "cp850", [
          ("       101", datetime.date(2024, 5, 1), " 1", " 2", "P", "Envío de 3 cajas de señalización", None),
          ("       102", datetime.date(2024, 5, 2), " 2", " 1", "R", "", datetime.datetime(2024, 5, 2, 0, 0, 1)),
      ], ralign=["NUMDOC", "ALMORIG", "ALMDEST"])

table("tipos.dbf",
      "c C(10); n N(10,2); f F(10,3); d D; l L; m M; i I; y Y; t T; b B",
      "vfp", "cp1252", [
          ("texto ñ  ", -12.5, 3.25, datetime.date(2024, 2, 29), True, "memo €", -7, 12.0625,
           datetime.datetime(2024, 3, 7, 14, 5, 9), 1.25),
          ("", None, None, None, None, "", 0, 0, None, 0),
      ], deleted=[1])
