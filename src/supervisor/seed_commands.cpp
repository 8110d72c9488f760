// zurtsync seed and verify: loading a location's mirror from the ERP's DBF
// files and comparing the two. The seed holds the location's mirror lock
// (store/mirror_lock.h) for its whole length, so the engine's runs keep
// off the mirror meanwhile (intake goes on queueing events); verify only
// reads and takes no lock.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/private_dir.h"
#include "store/location_state.h"
#include "store/mirror_lock.h"
#include "seed/seed.h"
#include "seed/verify.h"
#include "platform/signals.h"
#include "qelvan/qelvan.h"
#include "store/mirror_digest.h"
#include "store/parked_events.h"
#include "store/progress.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "utils/json_text.h"
#include "utils/log.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
constexpr auto kLockWait = 5min;  // a run of the engine lasts seconds; a longer wait means something is stuck

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The exclusive mirror lock, waiting for the engine's runs under way.
Result<FileLock> takeMirror(const std::string& name) {
  (void)EnsurePrivateDir("status");  // a location no worker has started yet
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  bool told = false;
  for (;;) {
    Result<FileLock> lock = TryMirrorSeedLock(name);
    if (!lock.ok() || lock->Held()) return lock;
    if (std::chrono::steady_clock::now() >= until)
      return Fail("el motor no dejo el espejo de " + name + " en 5 minutos; intente de nuevo");
    if (!told) SayToOperator("Esperando a que el motor termine su corrida en " + name + "...\n");
    told = true;
    std::this_thread::sleep_for(200ms);
  }
}

// A value of a differing column as the operator reads it: quoted, NULL
// bare, a long one cut.
std::string shownValue(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  constexpr size_t kShown = 60;
  return "\"" + (v->size() > kShown ? v->substr(0, kShown) + "..." : *v) + "\"";
}

// What a verb that reads one location (its NAME, the first word) needs: the
// installation, the location and a pool on its database; or the reason it
// cannot have them.
struct LocationAtHand {
  Installation inst;
  const CIA* cia = nullptr;
  std::shared_ptr<DB> db;
};

Result<LocationAtHand> openLocation(const CommandArgs& args) {
  LocationAtHand at;
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return inst.error();
  at.inst = std::move(*inst);
  Result<const CIA*> cia = at.inst.Find(args.words[0]);
  if (!cia.ok()) return cia.error();
  at.cia = *cia;
  Result<std::shared_ptr<DB>> db = at.inst.OpenDatabase(*at.cia);
  if (!db.ok()) return db.error();
  at.db = std::move(*db);
  return at;
}

std::string kindLine(const char* label, const VerifyKind& kind) {
  std::string out = std::string("  ") + label + ": ";
  for (size_t i = 0; i < kind.Keys.size(); ++i) out += (i ? ", " : "") + kind.Keys[i];
  if (kind.Count > static_cast<int64_t>(kind.Keys.size())) out += ", ...";
  return out + "\n";
}

std::string verifyText(const std::vector<VerifyTable>& tables) {
  std::string out;
  for (const VerifyTable& t : tables) {
    out += t.Table + " (" + t.Dbf.filename().string() + "): " + std::to_string(t.DbfRows) + " filas en el DBF, " +
           std::to_string(t.MirrorRows) + " en el espejo: ";
    if (t.Equal()) {
      out += "iguales\n";
      continue;
    }
    out += std::to_string(t.OnlyInDbf.Count) + " solo en el DBF, " + std::to_string(t.OnlyInMirror.Count) +
           " solo en el espejo, " + std::to_string(t.DifferentCount) + " distintas" +
           (t.HasKey ? "" : " (tabla sin llave primaria)") + "\n";
    if (t.OnlyInDbf.Count) out += kindLine("solo en el DBF", t.OnlyInDbf);
    if (t.OnlyInMirror.Count) out += kindLine("solo en el espejo", t.OnlyInMirror);
    if (t.DifferentCount) {
      out += "  distintas:\n";
      for (const VerifyDifference& d : t.Different) {
        out += "    " + d.Key + ":";
        for (size_t i = 0; i < d.Columns.size(); ++i) {
          const VerifyColumn& c = d.Columns[i];
          out += std::string(i ? "," : "") + " " + c.Name + " DBF " + shownValue(c.Dbf) + " / espejo " +
                 shownValue(c.Mirror);
        }
        out += "\n";
      }
      if (t.DifferentCount > static_cast<int64_t>(t.Different.size())) out += "    ...\n";
    }
  }
  return out;
}

nlohmann::ordered_json kindJson(const VerifyKind& kind) { return {{"count", kind.Count}, {"keys", kind.Keys}}; }

nlohmann::ordered_json verifyJson(const std::string& name, const std::vector<VerifyTable>& tables, bool equal,
                                  const LocationState& state) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const VerifyTable& t : tables) {
    nlohmann::ordered_json different = nlohmann::ordered_json::array();
    for (const VerifyDifference& d : t.Different) {
      nlohmann::ordered_json names = nlohmann::ordered_json::array(), values = nlohmann::ordered_json::array();
      for (const VerifyColumn& c : d.Columns) {
        names.push_back(c.Name);
        values.push_back({{"column", c.Name},
                          {"dbf", c.Dbf ? nlohmann::ordered_json(*c.Dbf) : nlohmann::ordered_json(nullptr)},
                          {"mirror", c.Mirror ? nlohmann::ordered_json(*c.Mirror) : nlohmann::ordered_json(nullptr)}});
      }
      different.push_back({{"key", d.Key}, {"columns", names}, {"values", values}});
    }
    list.push_back({{"table", t.Table},
                    {"dbf", t.Dbf.string()},
                    {"primary_key", t.HasKey},
                    {"dbf_rows", t.DbfRows},
                    {"mirror_rows", t.MirrorRows},
                    {"equal", t.Equal()},
                    {"only_in_dbf", kindJson(t.OnlyInDbf)},
                    {"only_in_mirror", kindJson(t.OnlyInMirror)},
                    {"different", {{"count", t.DifferentCount}, {"rows", different}}}});
  }
  return {{"name", name},           {"equal", equal},         {"tables", list},
          {"queued", state.Queued}, {"unsent", state.Unsent}, {"queues_empty", state.Queued == 0 && state.Unsent == 0}};
}

}  // namespace

int SeedCommand(const CommandArgs& args) {
  const std::string& name = args.words[0];
  SeedOptions options;
  options.Tables = splitList(args.Value("--tables"));
  options.Resume = args.Has("--resume");
  if (args.Has("--chunk")) {
    const std::string n = args.Value("--chunk");
    if (n.empty() || n.size() > 7 || n.find_first_not_of("0123456789") != std::string::npos || std::stoul(n) == 0)
      return FailCommand("seed", "--chunk debe ser un numero de filas entre 1 y 9999999");
    options.ChunkRows = std::stoul(n);
  }

  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return FailCommand("seed", inst.error().message());
  Result<const CIA*> cia = inst->FindWritable(name);
  if (!cia.ok()) return FailCommand("seed", cia.error().message());
  Result<FileLock> lock = takeMirror(name);
  if (!lock.ok()) return FailCommand("seed", lock.error().message());
  Result<std::shared_ptr<DB>> db = inst->OpenDatabase(**cia);
  if (!db.ok()) return FailCommand("seed", db.error().message());

  const auto began = std::chrono::steady_clock::now();
  // Shared with the interrupt handler, which runs on a thread of its own.
  static std::atomic<bool> loading{false};
  const std::string resume =
      "lo cargado hasta aqui queda en espera: zurtsync seed " + name + " --resume sigue desde ahi";
  // Ctrl+C (or a termination request) ends the seed at once; the open
  // transaction is rolled back by the server and the work tables keep what
  // was committed.
  OnTerminationSignal([name, resume](int signal) {
    LogService("zurtsync", "[" + name + "] Carga interrumpida por el operador");
    SayToOperator("\nCarga de " + name + " interrumpida; " + (loading ? resume : "no se habia cargado nada") + "\n");
    std::fflush(nullptr);
    std::_Exit(128 + signal);
  });
  Result<std::vector<SeedTableResult>> done = SeedMirror(
      **db, name, (*cia)->DirDBF, options,
      [](const std::string& line, bool final) { SayToOperator("\r" + line + (final ? "\n" : "   ")); }, &loading);
  if (!done.ok()) {
    LogService("zurtsync", "[" + name + "] Carga interrumpida: " + done.error().message());
    if (!loading) return FailCommand("seed", done.error().message() + "\nno se cargo nada");
    return FailCommand("seed", done.error().message() + "\n" + resume);
  }
  int64_t rows = 0;
  int loaded = 0;
  std::string missing;
  for (const SeedTableResult& t : *done) {
    if (t.Dbf.empty()) {
      missing += (missing.empty() ? "" : ", ") + t.Table;
      continue;
    }
    rows += t.Rows;
    ++loaded;
  }
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
  SayToOperator("Carga de " + name + " terminada: " + std::to_string(loaded) +
                (loaded == 1 ? " tabla, " : " tablas, ") + std::to_string(rows) +
                (rows == 1 ? " fila en " : " filas en ") + FormatDurationRounded(took) +
                (missing.empty() ? "" : "; sin archivo DBF: " + missing) + "\n");
  return 0;
}

int VerifyCommand(const CommandArgs& args) {
  const std::string& name = args.words[0];
  // A failure is one line on standard error, and with --json also a JSON
  // answer on standard output, so that a tool reading it always gets one.
  const auto fail = [&](const std::string& reason) {
    if (args.Has("--json"))
      SayToOperator(DumpJson(nlohmann::ordered_json{{"name", name}, {"equal", nullptr}, {"error", reason}}, 2) + "\n");
    return FailCommand("verify", reason);
  };

  Result<LocationAtHand> at = openLocation(args);
  if (!at.ok()) return fail(at.error().message());
  Result<std::vector<VerifyTable>> tables = VerifyMirror(*at->db, at->cia->DirDBF, splitList(args.Value("--tables")));
  if (!tables.ok()) return fail(tables.error().message());
  // The queue alone (a location that no worker has started has no table of parked events).
  LocationState state = StateFromStatus(name, at->inst.StatusDocument(*at->cia));
  Result<std::vector<SqlRow>> queue = at->db->Query(kQueueCountsSql, {std::to_string(state.Sent.SuccessID)});
  if (!queue.ok()) return fail(queue.error().message());
  if (!queue->empty()) {
    state.Queued = std::stoll(queue->front()[0].value_or("0"));
    state.Unsent = std::stoll(queue->front()[1].value_or("0"));
  }

  bool equal = true;
  for (const VerifyTable& t : *tables) equal = equal && t.Equal();
  if (args.Has("--json")) {
    SayToOperator(DumpJson(verifyJson(name, *tables, equal, state), 2) + "\n");
  } else {
    std::string out = verifyText(*tables);
    if (state.Queued || state.Unsent)
      out += "Hay eventos en cola (" + std::to_string(state.Queued) + " por aplicar, " + std::to_string(state.Unsent) +
             " sin enviar): una diferencia puede estar aun en camino.\n";
    else out += "Las colas de " + name + " estan vacias.\n";
    out += equal ? "El espejo es igual a los DBF.\n" : "El espejo difiere de los DBF.\n";
    SayToOperator(out);
  }
  return equal ? 0 : 2;
}

}  // namespace zurt

namespace zurt {
namespace {

// The id of the last cloud event the location's mirror applied: its remote
// progress, or for a location that never ran the engine, its status file.
Result<int64_t> remoteCursor(DB& db, const Installation& inst, const CIA& cia) {
  Result<Progress> progress = ReadProgress(db, kParkedRemote);
  if (!progress.ok()) return progress.error();
  if (progress->Found) return progress->Hecho;
  return StateFromStatus(cia.Name, inst.StatusDocument(cia)).Received.SuccessID;
}

std::string digestText(const std::vector<TableDigest>& tables) {
  size_t width = 5;
  for (const TableDigest& t : tables) width = std::max(width, t.Table.size());
  std::string out;
  for (const TableDigest& t : tables) {
    out += "  " + t.Table + std::string(width + 2 - t.Table.size(), ' ') + t.Hex() + "  " + std::to_string(t.Rows) +
           (t.Rows == 1 ? " fila\n" : " filas\n");
  }
  return out;
}

}  // namespace

int DigestCommand(const CommandArgs& args) {
  Result<LocationAtHand> at = openLocation(args);
  if (!at.ok()) return FailCommand("digest", at.error().message());
  const std::string& name = args.words[0];
  DB& db = *at->db;
  const CIA& cia = *at->cia;

  // The engine may apply a remote event meanwhile: the digest is posted only
  // when the remote cursor stood still around it, as the queue must.
  Result<int64_t> before = remoteCursor(db, at->inst, cia);
  if (!before.ok()) return FailCommand("digest", before.error().message());
  auto still = DigestStillMirror(db);
  if (!still.ok()) return FailCommand("digest", still.error().message());
  std::vector<TableDigest> tables;
  if (*still) {
    tables = std::move(**still);
  } else {
    auto all = DigestMirror(db);
    if (!all.ok()) return FailCommand("digest", all.error().message());
    tables = std::move(*all);
  }
  Result<int64_t> after = remoteCursor(db, at->inst, cia);
  if (!after.ok()) return FailCommand("digest", after.error().message());

  std::string outcome;
  bool posted = false;
  if (!*still) {
    outcome = "no se envio: la ubicacion tiene eventos por enviar o recibio nuevos mientras se calculaba";
  } else if (*before != *after) {
    outcome = "no se envio: el motor aplico eventos remotos mientras se calculaba";
  } else {
    qelvan cloud(cia.ApiHost, cia.ApiKey);
    Result<bool> pending = cloud.HasEventsAfter(std::to_string(*after));
    if (!pending.ok()) {
      outcome = "no se envio: " + pending.error().message();
    } else if (*pending) {
      outcome = "no se envio: hay eventos de otras sucursales por recibir";
    } else {
      Result<bool> sent = cloud.PostDigest(DigestDocument(*after, tables));
      if (!sent.ok()) outcome = "no se envio: " + sent.error().message();
      else if (!*sent) outcome = "no se envio: QELVAN no compara digestos";
      else posted = true, outcome = "enviado a QELVAN";
    }
  }
  if (args.Has("--json")) {
    nlohmann::ordered_json doc = DigestDocument(*after, tables);
    doc["ubicacion"] = name;
    doc["enviado"] = posted;
    doc["resultado"] = outcome;
    SayToOperator(DumpJson(doc, 2) + "\n");
  } else {
    SayToOperator("Digesto de " + name + " (recibido hasta #" + std::to_string(*after) + "):\n" + digestText(tables) +
                  "Digesto " + outcome + ".\n");
  }
  return posted ? 0 : 2;
}

}  // namespace zurt
