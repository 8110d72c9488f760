// The daily log writers. Every line is built in memory, then written with
// one write to standard output and one append to its file, through the
// handle of that day's file the process holds (log_files.h); each line
// being a single append, the three processes share ./logs without locks.
#include "utils/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "platform/append_file.h"
#include "platform/private_dir.h"
#include "platform/remove_file.h"
#include "platform/stdout_line.h"
#include "base/mutex.h"
#include "utils/foreign_text.h"
#include "utils/log_files.h"
#include "utils/log_limit.h"
#include "utils/utf8.h"

namespace zurt {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> echo{true};

// Looked at once: a process's standard output does not change under it.
bool stdoutDiscarded() {
  static const bool discarded = StdoutIsNullDevice();
  return discarded;
}

// Writes one line to ./logs/<date><suffix>. `build` receives the timestamp
// and returns the whole line. `shownBefore` goes to standard output just
// before the echo, in the same write (see LogEventProcessing). Returns
// whether the line reached the file.
template <typename Build>
bool WriteLine(std::string_view suffix, Build&& build, std::string_view shownBefore = {}) {
  std::string path = "./logs/" + LocalDate(Clock::now());
  path += suffix;
  auto file = HeldLogFile(suffix, path);
  if (!file.ok()) {
    if (!shownBefore.empty()) WriteStdoutLine(shownBefore);
    std::string fallback = "==slog== Error al abrir archivo de log " + file.error().message() + "\n";
    std::FILE* to = echo ? stdout : stderr;
    std::fwrite(fallback.data(), 1, fallback.size(), to);
    std::fflush(to);
    return false;
  }
  // The timestamp is a second reading of the clock, taken after the open.
  std::string line = build(NowRFC3339());
  const bool shown = LogEchoShown();
  if (shown && !shownBefore.empty()) {
    WriteStdoutLine(std::string(shownBefore) + line);
  } else if (shown) {
    WriteStdoutLine(line);
  } else if (!shownBefore.empty() && !stdoutDiscarded()) {
    WriteStdoutLine(shownBefore);
  }
  return (*file)->Write(line);
}

std::string Join(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out += p;
  return out;
}

void AppendHex(std::string& out, unsigned v, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

// A double-quoted literal with escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8; printable text stays as it is.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = utf8::Decode(s, i, cp);
    if (len == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          AppendHex(out, cp, 2);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
          out += "\\u";
          AppendHex(out, cp, 4);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

void EnsureLogDir() {
  CloseLogFiles();  // any held so far belong to the working directory before
  // Made 0700 (or narrowed to it): the logs carry event documents.
  (void)EnsurePrivateDir("./logs");
}

void SetLogEcho(bool on) { echo = on; }

bool LogEchoShown() { return echo && !stdoutDiscarded(); }

void logError(std::string_view modulo, std::string_view linea, std::string_view whole) {
  // A quote of outside input that was not cut where it was made stops here.
  std::string cut;
  const std::string_view msg = CutForeign(whole, cut, kMessageTextLimit);
  std::string line;
  const bool logged = WriteLine(".error.log", [&](const std::string& ts) {
    line = Join({"[", ts, "] MODULO: ", modulo, " | LINEA: ", linea, " | ERROR: ", msg, "\r\n"});
    return line;
  });
  // An error that the error log cannot hold (a full disk, a file-size
  // limit) still reaches whoever watches the process.
  if (!logged) {
    if (line.empty()) line = Join({"MODULO: ", modulo, " | LINEA: ", linea, " | ERROR: ", msg, "\n"});
    std::string report = "==slog== No se pudo escribir en el log de errores: " + line;
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
}

// The services and process logs take the same last guard as the error log.
void LogService(std::string_view service, std::string_view whole) {
  std::string cut;
  const std::string_view status = CutForeign(whole, cut, kMessageTextLimit);
  WriteLine(".services.log", [&](const std::string& ts) {
    return Join({"[", ts, "] SERVICE: ", service, " | STATUS: ", status, "\r\n"});
  });
}

void LogProcess(std::string_view process, std::string_view status, std::string_view whole) {
  std::string cut;
  const std::string_view msg = CutForeign(whole, cut, kMessageTextLimit);
  WriteLine(".process.log", [&](const std::string& ts) {
    return Join({"[", ts, "] PROCESS: ", process, " | STATUS: ", status, " | MSG: ", msg, "\r\n"});
  });
}

void LogEventProcessing(std::string_view location, std::string_view tipoProcesamiento, std::string_view idEvento,
                        std::string_view type, std::string_view ref, const ZonedTime& generado,
                        std::string_view shownBefore) {
  // The type and the reference are the document's own attributes.
  std::string typeCut, refCut;
  const std::string_view tipoEvento = CutForeign(type, typeCut), referencia = CutForeign(ref, refCut);
  std::string suffix = Join({".events.", tipoProcesamiento, ".log"});
  std::string gen = FormatRFC3339(generado);
  WriteLine(
      suffix,
      [&](const std::string& ts) {
        return Join({"[", ts, "] LOCATION: ", location, " | ID: ", idEvento, " | TIPOEVENTO: ", tipoEvento,
                     " | REFERENCIA: ", referencia, " | GENERADO: ", gen, " | PROCESANDO...\r\n"});
      },
      shownBefore);
}

void LogEventProcessed(std::string_view location, std::string_view tipoProcesamiento, std::string_view idEvento,
                       std::string_view type, std::string_view ref, const ZonedTime& generado,
                       const ZonedTime& procesado, std::chrono::nanoseconds duracion, std::string_view shownBefore) {
  std::string typeCut, refCut;
  const std::string_view tipoEvento = CutForeign(type, typeCut), referencia = CutForeign(ref, refCut);
  std::string suffix = Join({".events.", tipoProcesamiento, ".log"});
  std::string gen = FormatRFC3339(generado);
  std::string proc = FormatRFC3339(procesado);
  std::string dur = FormatDuration(duracion);
  WriteLine(
      suffix,
      [&](const std::string& ts) {
        return Join({"[", ts, "] LOCATION: ", location, " | ID: ", idEvento, " | TIPOEVENTO: ", tipoEvento,
                     " | REFERENCIA: ", referencia, " | GENERADO: ", gen, " | PROCESADO: ", proc, " | DURACION: ", dur,
                     "\r\n"});
      },
      shownBefore);
}

namespace {

// A failing event is tried again at every run of its routine, every ten
// seconds, and meets the same failure: its record (the document, perhaps
// megabytes) is written once per document and error text, and the repeats
// are counted in one line an hour. The records written are remembered by
// the document's size and hash and the error text, at most kSeenRecords of
// them (then the memory starts over, and a record may be written again).
class DebugRecords {
 public:
  // Whether the record of (`eventxml`, `message`) is due; false counts a repeat.
  bool First(std::string_view dbms, std::string_view eventxml, const std::string& message) {
    std::string document = std::to_string(eventxml.size()) + " bytes, hash " + hashText(eventxml);
    std::string kind = std::string(dbms) + '\n' + document;
    {
      MutexLock lock(mu_);
      if (seen_.size() >= kSeenRecords) seen_.clear();
      if (seen_.insert({kind, message}).second) return true;
    }
    (void)repeats_.Allow(kind, message);
    return false;
  }
  void Flush(LogLimit::Clock::time_point now) { repeats_.Flush(now); }

 private:
  static constexpr size_t kSeenRecords = 4096;

  static std::string hashText(std::string_view text) {
    const uint64_t h = std::hash<std::string_view>{}(text);
    std::string hex;
    AppendHex(hex, static_cast<unsigned>(h >> 32), 8);
    AppendHex(hex, static_cast<unsigned>(h), 8);
    return hex;
  }
  // "DBMS\nDOCUMENT" and the error: one line for the repeats of an hour.
  static void summary(const std::string& kind, const std::string& message, uint64_t held) {
    const size_t newline = kind.find('\n');
    const std::string dbms = kind.substr(0, newline), document = kind.substr(newline + 1);
    WriteLine(".events." + dbms + ".debug.log", [&](const std::string& ts) {
      return Join({"[", ts, "] REPETIDO: ", std::to_string(held),
                   " veces en la ultima hora el mismo error con el mismo evento | XML: ", document,
                   " | ERROR: ", message, "\r\n"});
    });
  }

  Mutex mu_;
  std::set<std::pair<std::string, std::string>> seen_ GUARDED_BY(mu_);
  LogLimit repeats_{0, std::chrono::hours(1), summary};
};

DebugRecords& debugRecords() {
  static DebugRecords* records = new DebugRecords();  // never destroyed: its limit's helper uses it
  return *records;
}

}  // namespace

void LogErrorQuery(const Error& err, std::string_view eventxml, std::string_view strQuery, const SqlParams& params,
                   std::string_view dbms) {
  const std::string message = err.ok() ? std::string("<nil>") : CutForeign(err.message());
  if (!debugRecords().First(dbms, eventxml, message)) return;
  std::string suffix = Join({".events.", dbms, ".debug.log"});
  // The values come from the document: each is cut like any outside text.
  std::string formatted = FormatParams(params, kForeignTextLimit);
  std::string document = CutForeign(eventxml, kLoggedDocumentLimit);
  WriteLine(suffix, [&](const std::string& ts) {
    return Join({"[", ts, "]\r\nQUERY: ", strQuery, "\r\nPARAMS: ", formatted, "\r\nXML: ", document,
                 "\r\nERROR: ", message, "\r\n\r\n"});
  });
}

void FlushDebugRecordRepeats(std::chrono::steady_clock::time_point now) { debugRecords().Flush(now); }

std::string FormatParams(const SqlParams& params, size_t valueLimit) {
  std::string out = "{";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    if (!params[i]) {
      out += "nil";
    } else {
      out += params[i]->size() > valueLimit ? Quote(CutForeign(*params[i], valueLimit)) : Quote(*params[i]);
    }
  }
  out += "}";
  return out;
}

void DebugLogs() {
  constexpr auto kMaxAge = std::chrono::hours(72 * 24);
  CloseLogFiles();  // nothing of ours stays open on a file about to go
  std::error_code ec;
  fs::recursive_directory_iterator it("./logs", ec), end;
  const auto now = fs::file_time_type::clock::now();
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statErr;
    // Judge the entry itself: a link to a directory is a file here.
    if (entry.symlink_status(statErr).type() == fs::file_type::directory || statErr) continue;
    auto modified = entry.last_write_time(statErr);
    if (statErr) continue;
    if (now - modified >= kMaxAge) {
      // The name comes free at once even while another process still
      // writes to the file, so a writer that reopens it starts a new one.
      (void)RemoveFileNow(entry.path().string());  // a failed removal leaves the file for next time
    }
  }
}

}  // namespace zurt
