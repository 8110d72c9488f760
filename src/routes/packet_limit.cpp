/*
 * Asks the MySQL server for its packet limit over a short-lived connection, closed before the
 * answer is examined.
 */
#include "routes/packet_limit.h"

#include <charconv>

#include "utils/db_mysql.h"

namespace zurt {

Result<size_t> EventBodyLimit(const MySqlSettings& mysql) {
  OpenResult opened = OpenMYSQL(mysql.User, mysql.Pswd, mysql.Host, mysql.Port, "");
  if (!opened.err.ok()) return opened.err;
  Result<std::vector<SqlRow>> rows = opened.db->Query("SELECT @@max_allowed_packet");
  opened.db->Close();
  if (!rows.ok()) return rows.error();
  size_t packet = 0;
  const SqlValue& value = rows->empty() || rows->front().empty() ? SqlValue() : rows->front().front();
  if (!value || std::from_chars(value->data(), value->data() + value->size(), packet).ec != std::errc()) {
    return CtlError(Fail("max_allowed_packet ilegible"));
  }
  // A packet no larger than the room gives 0 instead of wrapping the unsigned subtraction; 1048576
  // gives 1047552.
  return packet > kStatementRoom ? packet - kStatementRoom : 0;
}

}  // namespace zurt
