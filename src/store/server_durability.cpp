/*
 * Reads three global variables in one query and judges from them whether commits survive a power
 * cut. The values stay in the server's own text, so the test is an exact match with "1".
 */
#include "store/server_durability.h"

namespace zurt {

bool ServerDurability::Durable() const { return FlushLogAtTrxCommit == "1" && (!BinaryLog || SyncBinlog == "1"); }

std::string ServerDurability::Warning() const {
  if (Durable()) return "";
  std::string settings;
  if (FlushLogAtTrxCommit != "1") settings = "innodb_flush_log_at_trx_commit=" + FlushLogAtTrxCommit + " (debe ser 1)";
  // Left out when the log is off, as in Durable: "2" and "0" name both settings with the log on,
  // only the first with it off.
  if (BinaryLog && SyncBinlog != "1")
    settings += (settings.empty() ? "" : ", ") + std::string("sync_binlog=") + SyncBinlog +
                " con el registro binario activo (debe ser 1)";
  return "El servidor MySQL no es durable: " + settings +
         "; un corte de luz puede perder eventos ya aceptados y hacer que se repitan pasos ya hechos";
}

Result<ServerDurability> ReadServerDurability(DB& db) {
  Result<std::vector<SqlRow>> rows =
      db.Query("SELECT @@GLOBAL.innodb_flush_log_at_trx_commit, @@GLOBAL.log_bin, @@GLOBAL.sync_binlog;");
  if (!rows.ok()) return CtlError(rows.error());
  // A NULL cell is refused here because the return below dereferences all three.
  if (rows->empty() || rows->front().size() != 3 || !rows->front()[0] || !rows->front()[1] || !rows->front()[2])
    return CtlError(Fail("no se pudo leer la durabilidad del servidor MySQL"));
  const SqlRow& r = rows->front();
  return ServerDurability{*r[0], *r[1] == "1", *r[2]};
}

}  // namespace zurt
