// zurtsync seed and verify: loading a location's mirror from the ERP's DBF
// files and comparing the two. The seed holds the location's mirror lock
// (store/mirror_lock.h) for its whole length, so the engine's runs keep
// off the mirror meanwhile (intake goes on queueing events); verify only
// reads and takes no lock.
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/location_state.h"
#include "store/mirror_lock.h"
#include "seed/seed.h"
#include "seed/verify.h"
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

// The words of a command: NAME, then flags. `flags` maps a flag to whether
// it takes a value; values go to `values`, bare flags to `set`.
struct Words {
  std::vector<std::string> plain;
  std::map<std::string, std::string> values;
  std::set<std::string> set;
};

Result<Words> parseWords(const std::vector<std::string>& args, const std::map<std::string, bool>& flags) {
  Words w;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      w.plain.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    const std::string flag = a.substr(0, eq);
    auto it = flags.find(flag);
    if (it == flags.end()) return Fail("opcion desconocida " + flag);
    if (!it->second) {
      w.set.insert(flag);
    } else if (eq != std::string::npos) {
      w.values[flag] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      w.values[flag] = args[++i];
    } else {
      return Fail("falta el valor de " + flag);
    }
  }
  return w;
}

// The exclusive mirror lock, waiting for the engine's runs under way.
Result<FileLock> takeMirror(const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories("status", ec);  // a location no worker has started yet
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

// What a verb that reads one location needs: its words (NAME, then the
// flags), the installation, the location and a pool on its database; or the
// reason it cannot have them.
struct LocationAtHand {
  Words words;
  Installation inst;
  const CIA* cia = nullptr;
  std::shared_ptr<DB> db;
};

Result<LocationAtHand> openLocation(const std::vector<std::string>& args, const std::map<std::string, bool>& flags,
                                    const char* usage) {
  LocationAtHand at;
  Result<Words> words = parseWords(args, flags);
  if (!words.ok()) return Fail(words.error().message() + "; " + usage);
  if (words->plain.size() != 1) return Fail(usage);
  at.words = std::move(*words);
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return inst.error();
  at.inst = std::move(*inst);
  Result<const CIA*> cia = at.inst.Find(at.words.plain[0]);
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
           " solo en el espejo, " + std::to_string(t.DifferentCount) + " distintas" + (t.HasKey ? "" : " (tabla sin llave primaria)") + "\n";
    if (t.OnlyInDbf.Count) out += kindLine("solo en el DBF", t.OnlyInDbf);
    if (t.OnlyInMirror.Count) out += kindLine("solo en el espejo", t.OnlyInMirror);
    if (t.DifferentCount) {
      out += "  distintas: ";
      for (size_t i = 0; i < t.Different.size(); ++i) {
        std::string cols;
        for (const std::string& c : t.Different[i].Columns) cols += (cols.empty() ? "" : ", ") + c;
        out += (i ? "; " : "") + t.Different[i].Key + " (" + cols + ")";
      }
      out += t.DifferentCount > static_cast<int64_t>(t.Different.size()) ? "; ...\n" : "\n";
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
    for (const VerifyDifference& d : t.Different) different.push_back({{"key", d.Key}, {"columns", d.Columns}});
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
  return {{"name", name},
          {"equal", equal},
          {"tables", list},
          {"queued", state.Queued},
          {"unsent", state.Unsent},
          {"queues_empty", state.Queued == 0 && state.Unsent == 0}};
}

}  // namespace

int SeedCommand(const std::vector<std::string>& args) {
  const char* usage = "uso: zurtsync seed NOMBRE [--tables t1,t2] [--resume] [--chunk FILAS]";
  Result<Words> words = parseWords(args, {{"--tables", true}, {"--resume", false}, {"--chunk", true}});
  if (!words.ok()) return FailCommand("seed", words.error().message() + "; " + usage);
  if (words->plain.size() != 1) return FailCommand("seed", usage);
  const std::string& name = words->plain[0];
  SeedOptions options;
  options.Tables = splitList(words->values["--tables"]);
  options.Resume = words->set.count("--resume") > 0;
  if (words->values.count("--chunk")) {
    const std::string& n = words->values["--chunk"];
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
  Result<std::vector<SeedTableResult>> done = SeedMirror(**db, name, (*cia)->DirDBF, options,
                                                         [](const std::string& line, bool final) {
                                                           SayToOperator("\r" + line + (final ? "\n" : "   "));
                                                         });
  if (!done.ok()) {
    LogService("zurtsync", "[" + name + "] Carga interrumpida: " + done.error().message());
    return FailCommand("seed", done.error().message() + "\nlo cargado hasta aqui queda en espera: zurtsync seed " + name + " --resume sigue desde ahi");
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
  SayToOperator("Carga de " + name + " terminada: " + std::to_string(loaded) + " tablas, " + std::to_string(rows) + " filas en " +
      FormatDuration(took) + (missing.empty() ? "" : "; sin archivo DBF: " + missing) + "\n");
  return 0;
}

int VerifyCommand(const std::vector<std::string>& args) {
  Result<LocationAtHand> at =
      openLocation(args, {{"--tables", true}, {"--json", false}}, "uso: zurtsync verify NOMBRE [--tables t1,t2] [--json]");
  if (!at.ok()) return FailCommand("verify", at.error().message());
  const std::string& name = at->words.plain[0];
  Result<std::vector<VerifyTable>> tables =
      VerifyMirror(*at->db, at->cia->DirDBF, splitList(at->words.values["--tables"]));
  if (!tables.ok()) return FailCommand("verify", tables.error().message());
  // The queue alone (a location that no worker has started has no table of parked events).
  LocationState state = StateFromStatus(name, at->inst.StatusDocument(*at->cia));
  Result<std::vector<SqlRow>> queue = at->db->Query(kQueueCountsSql, {std::to_string(state.Sent.SuccessID)});
  if (!queue.ok()) return FailCommand("verify", queue.error().message());
  if (!queue->empty()) {
    state.Queued = std::stoll(queue->front()[0].value_or("0"));
    state.Unsent = std::stoll(queue->front()[1].value_or("0"));
  }

  bool equal = true;
  for (const VerifyTable& t : *tables) equal = equal && t.Equal();
  if (at->words.set.count("--json")) {
    SayToOperator(DumpJson(verifyJson(name, *tables, equal, state), 2) + "\n");
  } else {
    std::string out = verifyText(*tables);
    if (state.Queued || state.Unsent)
      out += "Hay eventos en cola (" + std::to_string(state.Queued) + " por aplicar, " + std::to_string(state.Unsent) +
             " sin enviar): una diferencia puede estar aun en camino.\n";
    else
      out += "Las colas de " + name + " estan vacias.\n";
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

int DigestCommand(const std::vector<std::string>& args) {
  Result<LocationAtHand> at = openLocation(args, {{"--json", false}}, "uso: zurtsync digest NOMBRE [--json]");
  if (!at.ok()) return FailCommand("digest", at.error().message());
  const std::string& name = at->words.plain[0];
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
  if (at->words.set.count("--json")) {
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
