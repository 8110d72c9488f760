#include "store/progress.h"

#include "store/add_column.h"
#include "store/sql_number.h"

namespace zurt {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `eventos_progreso` ("
    " `side` VARCHAR(8) NOT NULL,"
    " `mysql` BIGINT NOT NULL DEFAULT 0,"
    " `erp_inicio` BIGINT NOT NULL DEFAULT 0,"
    " `erp_fin` BIGINT NOT NULL DEFAULT 0,"
    " `hecho` BIGINT NOT NULL DEFAULT 0,"
    " `hecho_en` BIGINT NOT NULL DEFAULT 0,"
    " PRIMARY KEY (`side`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

}  // namespace

Error EnsureProgressTable(DB& db) {
  if (Result<ExecResult> made = db.Exec(kCreateTable); !made.ok()) return CtlError(made.error());
  if (Error err = AddColumnIfMissing(db, "eventos_progreso", "hecho_en", "BIGINT NOT NULL DEFAULT 0"); !err.ok())
    return err;
  Result<ExecResult> sent = db.Exec(
      "INSERT IGNORE INTO `eventos_progreso` (`side`, `hecho`) "
      "SELECT ?, IFNULL(MAX(`id`), 0) FROM `eventosv2` WHERE `sent` = 1;",
      {kProgressSent});
  return sent.ok() ? Error() : CtlError(sent.error());
}

Result<Progress> ReadProgress(DB& db, const std::string& side) {
  Result<std::vector<SqlRow>> rows = db.Query(
      "SELECT `mysql`, `erp_inicio`, `erp_fin`, `hecho`, `hecho_en` FROM `eventos_progreso` WHERE `side` = ?;", {side});
  if (!rows.ok()) return CtlError(rows.error());
  Progress p;
  if (rows->empty()) return p;
  const SqlRow& r = rows->front();
  if (r.size() != 5 || !ReadSqlNumber(r[0], p.MySQL) || !ReadSqlNumber(r[1], p.ErpInicio) ||
      !ReadSqlNumber(r[2], p.ErpFin) || !ReadSqlNumber(r[3], p.Hecho) || !ReadSqlNumber(r[4], p.HechoEn))
    return CtlError(Fail("no se pudo leer el progreso " + side + " de eventos_progreso"));
  p.Found = true;
  return p;
}

Error SaveProgress(DB& db, const std::string& side, const Progress& p) {
  const SqlParams params{side, std::to_string(p.MySQL), std::to_string(p.ErpInicio), std::to_string(p.ErpFin),
                         std::to_string(p.Hecho)};
  Result<ExecResult> done = db.Exec(
      "INSERT INTO `eventos_progreso` (`side`, `mysql`, `erp_inicio`, `erp_fin`, `hecho`) VALUES (?, ?, ?, ?, ?)"
      " ON DUPLICATE KEY UPDATE `mysql` = VALUES(`mysql`), `erp_inicio` = VALUES(`erp_inicio`),"
      " `erp_fin` = VALUES(`erp_fin`), `hecho` = VALUES(`hecho`);",
      params);
  return done.ok() ? Error() : CtlError(done.error());
}

Error SaveProgressMarking(DB& db, const std::string& side, const Progress& p, int64_t processedID) {
  Result<ExecResult> done = db.Exec(
      "UPDATE `eventos_progreso` AS `p` LEFT JOIN `eventosv2` AS `e` ON `e`.`id` = ?"
      " SET `e`.`processed` = '1', `p`.`mysql` = ?, `p`.`erp_inicio` = ?, `p`.`erp_fin` = ?, `p`.`hecho` = ?"
      " WHERE `p`.`side` = ?;",
      {std::to_string(processedID), std::to_string(p.MySQL), std::to_string(p.ErpInicio), std::to_string(p.ErpFin),
       std::to_string(p.Hecho), side});
  return done.ok() ? Error() : CtlError(done.error());
}

}  // namespace zurt
