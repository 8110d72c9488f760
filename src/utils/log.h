// The daily log files under ./logs and their writers.
//
// Every writer builds one line, writes it with one write to standard output
// and one append to ./logs/YYYY-MM-DD.KIND.log (through a handle kept open
// between lines, see log_files.h; nothing buffered, CR LF endings). When the file cannot be opened the line
// is dropped and "==slog== Error al abrir archivo de log <why>\n" goes to
// standard output instead; an error-log line that does not reach its file
// (not opened, or not written whole) is also written to standard error, so
// a failure met on a full disk is never silent. No locks: concurrent lines
// never mix because each is a single append.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"
#include "utils/errors.h"

namespace zurt {

// A statement parameter: text, or the SQL NULL (nullopt).
using SqlParam = std::optional<std::string>;
using SqlParams = std::vector<SqlParam>;

// Creates ./logs when it does not exist; failures are ignored. Each program
// calls it first thing in main, and again after changing its working
// directory: the log files held open until then are let go.
void EnsureLogDir();

// Whether log lines are also written to standard output (the default). The
// operator's commands of the service program turn it off: their standard
// output is their answer (JSON included), and the lines still reach the files.
void SetLogEcho(bool on);
// Whether a line echoed now would reach anyone: the echo is on and standard
// output is not the null device. Other per-request lines on standard output
// (the HTTP worker's request log) follow it too.
bool LogEchoShown();

// The status (LogService), the msg (LogProcess) and logError's msg are cut
// at kMessageTextLimit (utils/foreign_text.h).
void LogService(std::string_view service, std::string_view status);
void LogProcess(std::string_view process, std::string_view status, std::string_view msg);
// The event log's two lines. `shownBefore`, when given, is a line for
// standard output alone (a routine's progress line) that goes out just
// before the echo, in the same write; it is written also when the echo is
// off or the log file cannot be opened.
void LogEventProcessing(std::string_view location, std::string_view tipoProcesamiento, std::string_view idEvento,
                        std::string_view tipoEvento, std::string_view referencia, const ZonedTime& generado,
                        std::string_view shownBefore = {});
void LogEventProcessed(std::string_view location, std::string_view tipoProcesamiento, std::string_view idEvento,
                       std::string_view tipoEvento, std::string_view referencia, const ZonedTime& generado,
                       const ZonedTime& procesado, std::chrono::nanoseconds duracion,
                       std::string_view shownBefore = {});
// The event lines quote the document's type and reference cut to
// kForeignTextLimit (utils/foreign_text.h).
//
// One multi-line record in ./logs/DATE.events.<dbms>.debug.log, written
// once per event document and error text: a repeat of the same failure is
// only counted, and the count of an hour written as one line "[time]
// REPETIDO: N veces ... | XML: SIZE bytes, hash H | ERROR: text". The
// document is cut at kLoggedDocumentLimit (64 KiB), each parameter value and
// the error text at kForeignTextLimit, each with its full size noted.
void LogErrorQuery(const Error& err, std::string_view eventxml, std::string_view strQuery, const SqlParams& params,
                   std::string_view dbms);
// Writes the count lines of the repeats whose hour has passed by `now`; a
// helper thread does so every second once a repeat has been counted.
void FlushDebugRecordRepeats(std::chrono::steady_clock::time_point now);

// {"5", "10.00", nil}: the parameter list as LogErrorQuery prints it, each
// text value cut at `valueLimit` bytes (CutForeign).
std::string FormatParams(const SqlParams& params, size_t valueLimit = static_cast<size_t>(-1));

// Deletes every file under ./logs (subdirectories included) last modified
// at least 72 days ago. Directories are never removed; errors end the walk.
void DebugLogs();

}  // namespace zurt
