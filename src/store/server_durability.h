// Whether the MySQL server keeps through a power cut what it has said is
// committed. The promise of exactly once (an event stored, applied, sent and
// handed to the ERP once) rests on it: InnoDB makes a commit durable only
// with innodb_flush_log_at_trx_commit = 1, and with the binary log on, only
// with sync_binlog = 1 as well. Any other value may lose commits already
// answered: events acknowledged to the ERP, or the progress that keeps a
// step from being done again.
//
// Read at every start of each worker (a services-log line when the server
// is not durable), by `zurtsync status` and by the HTTP worker's metrics
// (zurtsync_mysql_durable).
#pragma once

#include <string>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct ServerDurability {
  std::string FlushLogAtTrxCommit;  // innodb_flush_log_at_trx_commit as the server shows it
  bool BinaryLog = false;           // log_bin
  std::string SyncBinlog;           // sync_binlog

  bool Durable() const;
  // The settings that are not 1, for people: "" when durable, else
  // "El servidor MySQL no es durable: innodb_flush_log_at_trx_commit=2
  // (debe ser 1); ...".
  std::string Warning() const;
};

// The server's settings now, through any handle on it.
Result<ServerDurability> ReadServerDurability(DB& db);

}  // namespace zurt
