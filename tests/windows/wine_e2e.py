#!/usr/bin/env python3
"""Two branches of Windows programs under Wine, one reference cloud on Linux.

Branch "matriz" runs zurtsync-http.exe and zurtsync-eventos.exe; branch
"norte" runs zurtsync-eventos.exe with zurtsync-plugin-example.exe as its
plug-in. Both use the MariaDB server named by ZURT_TEST_MYSQL_* and the COM
test server registered as "razad.backend" in WINEPREFIX.

An event posted to matriz's HTTP API must reach matriz's mirror and the cloud,
then come to norte as a remote event: norte's mirror, norte's COM journal
(procesarEventoV2) and norte's plug-in (the hooks around the ERP call).
Both branches fetch the base schema over HTTPS (schannel) from the cloud,
with its self-signed certificate as `downloadcafile`. Wine's schannel was
seen accepting that certificate even without `downloadcafile`, so this shows
the TLS exchange, not the trust decision.

  wine_e2e.py --bin build-windows/bin --cloud build/bin/zurtsync-cloud --source .
Prints one line per check and "N passed, N failed"; exits 1 on a failure.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

MYSQL = {k: os.environ[f"ZURT_TEST_MYSQL_{k.upper()}"] for k in ("host", "port", "user", "password")}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def winpath(path):
    """The path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sql(statement, database=None):
    cmd = ["mariadb", "--no-defaults", "-h", MYSQL["host"], "-P", MYSQL["port"], "-u", MYSQL["user"],
           f"-p{MYSQL['password']}", "-N", "-B", "-e", statement]
    if database:
        cmd.insert(-2, database)
    out = subprocess.run(cmd, capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def http(method, url, body=None, headers=None, timeout=10):
    req = urllib.request.Request(url, data=body.encode() if body is not None else None, method=method,
                                 headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as res:
            return res.status, res.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")
    except (urllib.error.URLError, OSError):
        return 0, ""


def wait_for(check, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.5)
    return check()


def read_journal(dbf):
    try:
        with open(os.path.join(dbf, "razad-journal.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def cliente_doc(numcli, ref):
    return ('<event dev="CAJA1" usr="5" time="20240307140509" loc="1" ref="%s" type="ALTACLI" src="erp" '
            'version="2"><action cmd="write" tbl="clientes"><dbf fld="NUMCLI" val="%s"></dbf>'
            '<keys numcli="%s"></keys><flds nombre="Cliente %s"></flds></action></event>' % (ref, numcli, numcli, ref))


class Run:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="zt-wine-e2e.")
        self.tag = "%d_%d" % (os.getpid(), int(time.time()) % 100000)
        self.procs = []
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("PASS " + what, flush=True)
        else:
            self.failed += 1
            print("FAIL " + what + ("\n" + detail if detail else ""), flush=True)
        return ok

    def start(self, cmd, cwd, name):
        log = open(os.path.join(cwd, name + ".out"), "wb")
        p = subprocess.Popen(cmd, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.procs.append((p, log))
        return p

    def branch(self, name, apikey, cloud_port, tls_port, portsrv="0", plugins=()):
        d = os.path.join(self.tmp, name)
        dbf = os.path.join(d, "dbf", name)
        os.makedirs(dbf)
        db = "zt_wine_%s_%s" % (name, self.tag)
        config = {
            "portsrv": str(portsrv),
            "downloadhost": "127.0.0.1:%d" % tls_port,
            "downloadcafile": winpath(os.path.join(self.tmp, "cloud", "cert.pem")),
            "mysql": {"host": MYSQL["host"], "port": MYSQL["port"], "user": MYSQL["user"], "pswd": MYSQL["password"]},
            "cias": [{"name": db, "dirdbf": winpath(dbf), "apihost": "http://127.0.0.1:%d" % cloud_port,
                      "apikey": apikey, "plugins": list(plugins), "zurtnubeconcentradora": False}],
        }
        with open(os.path.join(d, "config.json"), "w") as f:
            json.dump(config, f, indent=2)
        return d, dbf, db

    def main(self):
        a = self.args
        cloud_dir = os.path.join(self.tmp, "cloud")
        os.makedirs(cloud_dir)
        cloud_db = "zt_wine_cloud_" + self.tag
        with open(os.path.join(cloud_dir, "mysql.json"), "w") as f:
            json.dump({"host": MYSQL["host"], "port": MYSQL["port"], "user": MYSQL["user"],
                       "password": MYSQL["password"], "database": cloud_db}, f)
        with open(os.path.join(cloud_dir, "branches.json"), "w") as f:
            json.dump([{"rfc": "AAA010101AA1", "apikey": "key-matriz", "idubicacion": 1, "nombre": "Matriz"},
                       {"rfc": "BBB020202BB2", "apikey": "key-norte", "idubicacion": 2, "nombre": "Norte"}], f)
        shutil.copy(os.path.join(a.source, "schemas", "esquemazurt.json"), os.path.join(cloud_dir, "custom.json"))
        # The base schema adds one table of its own, which shows that it arrived.
        with open(os.path.join(cloud_dir, "base.json"), "w") as f:
            json.dump({"tables": [{"name": "wine_base_check",
                                   "columns": [{"field": "id", "type": "int", "len": 11, "extra": "NOT NULL"}],
                                   "indexes": [{"name": "primary", "flds": "`id`"}]}]}, f)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", os.path.join(cloud_dir, "key.pem"), "-out", os.path.join(cloud_dir, "cert.pem")],
                       check=True, capture_output=True)
        sql("CREATE DATABASE `%s`" % cloud_db)
        self.databases = [cloud_db]
        cloud_port, tls_port = free_port(), free_port()
        self.start([a.cloud, "--port", str(cloud_port), "--mysql-config", "mysql.json", "--branches",
                    "branches.json", "--schema-custom", "custom.json", "--https-port", str(tls_port),
                    "--cert", "cert.pem", "--key", "key.pem", "--schema-base", "base.json"], cloud_dir, "cloud")
        if not self.check(wait_for(lambda: http("GET", "http://127.0.0.1:%d/" % cloud_port)[0] != 0, 30),
                          "the reference cloud answers"):
            return

        http_port = free_port()
        matriz, matriz_dbf, matriz_db = self.branch("matriz", "key-matriz", cloud_port, tls_port, portsrv=http_port)
        plugin = winpath(os.path.join(a.bin, "zurtsync-plugin-example.exe"))
        norte, norte_dbf, norte_db = self.branch("norte", "key-norte", cloud_port, tls_port, plugins=[plugin])
        self.databases = [cloud_db, matriz_db, norte_db]

        wine = shutil.which("wine") or "wine64"
        exe = lambda name: winpath(os.path.join(a.bin, name + ".exe"))
        self.start([wine, exe("zurtsync-http")], matriz, "zurtsync-http")
        self.start([wine, exe("zurtsync-eventos")], matriz, "zurtsync-eventos")
        self.start([wine, exe("zurtsync-eventos")], norte, "zurtsync-eventos")

        hello = "http://127.0.0.1:%d/tolvane/v1/hello" % http_port
        if not self.check(wait_for(lambda: http("GET", hello)[0] == 200, 180),
                          "zurtsync-http.exe started its location and listens",
                          read_text(os.path.join(matriz, "zurtsync-http.out"))[-3000:]):
            return
        started = lambda d: "Servicio Arrancado" in "".join(
            read_text(os.path.join(d, "logs", f)) for f in os.listdir(os.path.join(d, "logs"))
            if f.endswith(".services.log")) if os.path.isdir(os.path.join(d, "logs")) else False
        self.check(wait_for(lambda: started(matriz) and started(norte), 180),
                   "both zurtsync-eventos.exe started (COM object probed, plug-in started)",
                   read_text(os.path.join(norte, "zurtsync-eventos.out"))[-3000:])

        errors = lambda d: "".join(read_text(os.path.join(d, "logs", f)) for f in os.listdir(os.path.join(d, "logs"))
                                   if f.endswith(".error.log")) if os.path.isdir(os.path.join(d, "logs")) else ""
        self.check(all(sql("SHOW TABLES LIKE 'wine_base_check'", db) == "wine_base_check"
                       for db in (matriz_db, norte_db)),
                   "both branches fetched the base schema over HTTPS (schannel)",
                   errors(matriz)[-2000:] + errors(norte)[-2000:])

        status, body = http("POST", "http://127.0.0.1:%d/tolvane/v1/events" % http_port, cliente_doc("00001", "WINE"),
                            {"X_ApiKey": "key-matriz", "Content-Type": "application/xml"})
        self.check(status == 201, "POST /tolvane/v1/events answers 201", "%d %s" % (status, body))

        self.check(wait_for(lambda: sql("SELECT COUNT(*) FROM clientes WHERE numcli = '00001'", matriz_db) == "1", 60),
                   "the event reached matriz's mirror")

        def cloud_has_it():
            code, text = http("GET", "http://127.0.0.1:%d/sync/api/v2/sync?limit=100&lastid=0" % cloud_port,
                              headers={"x-ApiKey": "key-norte"})
            return code == 200 and "WINE" in text
        self.check(wait_for(cloud_has_it, 60), "the event reached the cloud")

        def erp_has_it():
            return any(c.get("method") == "procesarEventoV2" and 'ref="WINE"' in c.get("args", [""])[0]
                       for c in read_journal(norte_dbf))
        self.check(wait_for(erp_has_it, 90), "the remote event reached norte's COM server through procesarEventoV2",
                   json.dumps(read_journal(norte_dbf))[-2000:] + "\n" +
                   read_text(os.path.join(norte, "zurtsync-eventos.out"))[-3000:])
        self.check(sql("SELECT COUNT(*) FROM clientes WHERE numcli = '00001'", norte_db) == "1",
                   "the remote event reached norte's mirror")
        journal = read_journal(norte_dbf)
        self.check(bool(journal) and journal[0].get("method") == "setdbdir", "norte's COM journal starts with setdbdir",
                   json.dumps(journal)[:500])
        self.check(not any(c.get("method") == "procesarEventoV2" for c in read_journal(matriz_dbf)),
                   "the local event stayed out of matriz's ERP")
        hooks = read_text(os.path.join(norte_dbf, "plugin-ejemplo.log"))
        self.check(all(h in hooks for h in ("PreEventoMySql", "PreEventoActivex", "PostEventoMySql",
                                            "PostEventoActivex")),
                   "norte's plug-in (CreateProcess, pipes, job object) saw the four hooks", hooks[-2000:])

    def cleanup(self):
        for p, log in self.procs:
            if p.poll() is None:
                p.terminate()
        for p, log in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            log.close()
        for db in getattr(self, "databases", []):
            sql("DROP DATABASE IF EXISTS `%s`" % db)
        if os.environ.get("ZURT_KEEP_TMP"):
            print("kept " + self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--cloud", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    for name in ("bin", "cloud", "source"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    run = Run(args)
    try:
        run.main()
    finally:
        run.cleanup()
    print("%d passed, %d failed" % (run.passed, run.failed))
    return 0 if run.failed == 0 and run.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
