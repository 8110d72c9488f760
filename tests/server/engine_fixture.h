// One location as the engine's routines see it, for the routine tests: the
// event-core location of the location tests (fresh database with the mirror
// tables, temp working directory) plus its status file, a cloud client
// pointed at a ScriptedCloud, and a registry holding it under kKey.
// In-process plug-ins record their calls and fail or throw on demand.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "location/location_registry.h"
#include "support/core_fixture.h"
#include "store/parked_events.h"
#include "store/own_events.h"
#include "store/conflicts.h"
#include "store/progress.h"
#include "qelvan/qelvan.h"
#include "store/status.h"
#include "plugin-interface/event_plugin.h"
#include "support/scripted_cloud.h"
#include "support/event_doc.h"
#include "utils/clock.h"

namespace zurt::test {

inline const std::string kKey = "clave-prueba";

// An event writing customer `numcli` (ref = `ref`).
inline std::string ClienteDoc(const std::string& numcli, const std::string& ref, const std::string& time = kEventTime,
                              const std::string& type = "ALTACLI") {
  return CustomerDoc(numcli, ref, "Cliente " + ref, type, time);
}

// An event the mirror refuses: a table the schema knows and the database lacks.
inline std::string BrokenDoc(const std::string& ref) {
  return EventDoc("ROTO", ref).Write("faltante").Dbf("CLAVE", ref).Keys({{"clave", ref}}).Flds({{"dato", "x"}}).Xml();
}

// Calls of every plug-in sharing one log: "NAME HOOK TIPO TYPE".
struct PluginCalls {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(std::string c) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
};

class RecordingPlugin : public EventPlugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<PluginCalls> log) : name_(std::move(name)), log_(std::move(log)) {}
  std::map<std::string, std::string> failWith;  // hook -> error message
  std::string throwIn;                          // hook that throws

  Result<std::string> PostEventoActivex(const EventPluginArgs& a) override { return Hook("PostEventoActivex", a); }
  Result<std::string> PostEventoMySql(const EventPluginArgs& a) override { return Hook("PostEventoMySql", a); }
  Result<std::string> PreEventoActivex(const EventPluginArgs& a) override { return Hook("PreEventoActivex", a); }
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override { return Hook("PreEventoMySql", a); }
  Result<std::string> SetConfigActivex(const std::string&) override { return std::string("OK"); }
  Result<std::string> SetConfigMySQL(const ConfigMYSQL&) override { return std::string("OK"); }

 private:
  Result<std::string> Hook(const std::string& hook, const EventPluginArgs& a) {
    log_->Add(name_ + " " + hook + " " + a.TipoProcesamiento + " " + a.TipoEvento);
    if (hook == throwIn) throw std::runtime_error("plugin " + name_ + " exploto");
    if (auto it = failWith.find(hook); it != failWith.end()) return Fail(it->second);
    return std::string("ignorado");
  }
  std::string name_;
  std::shared_ptr<PluginCalls> log_;
};

struct EngineLocation : CoreLocation {
  ScriptedCloud cloud;
  LocationRegistry registry;
  std::shared_ptr<PluginCalls> pluginCalls = std::make_shared<PluginCalls>();

  // `cloudIdleCloseSeconds`: how long the cloud keeps an idle connection open.
  explicit EngineLocation(bool hub = false, int cloudIdleCloseSeconds = 5)
      : CoreLocation(hub), cloud(cloudIdleCloseSeconds) {
    std::filesystem::create_directories("status");
    LocationParts engine = parts;
    engine.Status = std::make_shared<status>();
    EXPECT_TRUE(engine.Status->OpenStatus("./status/" + engine.Name).ok());
    engine.Qelvan = std::make_shared<qelvan>();
    engine.Qelvan->ApiKey = kKey;
    engine.Qelvan->ApiHost = cloud.ApiHost();
    engine.Qelvan->LastID = engine.Status->GetLastReceivedID();
    MapTables schema = CoreSchema();
    schema["faltante"] = {{"clave", Col("varchar", 20)}, {"dato", Col("varchar", 20)}};
    engine.MySQL.MapTables = std::make_shared<const MapTables>(std::move(schema));
    engine.Activex->MapTables = engine.MySQL.MapTables;
    loc = std::make_shared<Location>(std::move(engine));
    EXPECT_TRUE(EnsureParkedTable(*loc->MySQL().DB).ok());  // as the location's start-up does
    EXPECT_TRUE(EnsureProgressTable(*loc->MySQL().DB).ok());
    EXPECT_TRUE(EnsureOwnEventsTable(*loc->MySQL().DB).ok());
    EXPECT_TRUE(EnsureConflictsTable(*loc->MySQL().DB).ok());
    registry.Put(kKey, loc);
  }
  // The cloud client's kept connections close before the cloud stops, so
  // the cloud's threads are not left waiting on them until their idle limit.
  ~EngineLocation() {
    registry.Remove(kKey);
    loc.reset();
  }

  // The ERP stand-in of this machine instead of the recording factory: it
  // journals to DirDBF/razad-journal.jsonl.
  void UseErpStandIn() { loc->Activex()->NewProcessor = nullptr; }

  std::shared_ptr<RecordingPlugin> AddPlugin(const std::string& name) {
    auto p = std::make_shared<RecordingPlugin>(name, pluginCalls);
    loc->AddEventPlugin(p, name);
    return p;
  }

  int64_t Insert(const std::string& xml, bool processed = false) {
    auto id = processed ? loc->MySQL().InsertEventProcessed(xml) : loc->MySQL().InsertEvent(xml);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }

  // "id|processed|sent" of every row, in id order.
  std::vector<std::string> Queue() { return Rows("SELECT id, processed, sent FROM eventosv2 ORDER BY id"); }

  std::filesystem::path StatusPath() const { return dir.path() / "status" / (loc->Name() + ".json"); }
  nlohmann::json StatusFile() { return nlohmann::json::parse(ReadFile(StatusPath())); }

  // The status file can no longer be replaced, as on a full disk: a
  // directory takes its place. FreeStatusFile puts back what it held.
  void BreakStatusFile() {
    brokenStatus_ = ReadFile(StatusPath());
    std::filesystem::remove(StatusPath());
    std::filesystem::create_directories(StatusPath() / "lleno");
  }
  void FreeStatusFile() {
    std::filesystem::remove_all(StatusPath());
    WriteFile(StatusPath(), brokenStatus_);
  }

  std::string TodayLog(const std::string& kind) {
    auto p = dir.path() / "logs" / (LocalDate(Clock::now()) + "." + kind + ".log");
    return std::filesystem::exists(p) ? ReadFile(p) : std::string();
  }

  // Method names of the ERP stand-in's journal, in order.
  std::vector<std::string> JournalMethods() {
    std::vector<std::string> out;
    auto p = dir.path() / "razad-journal.jsonl";
    if (!std::filesystem::exists(p)) return out;
    std::string text = ReadFile(p);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto line = nlohmann::json::parse(text.substr(start, nl - start));
      std::string m = line.at("method").get<std::string>();
      if (m == "procesarEventoV2") {
        auto ev = ParseEventXML(line.at("args").at(0).get<std::string>());
        m += ev.ok() ? " " + ev->Type + " " + ev->Ref : " ?";
      }
      out.push_back(m);
    }
    return out;
  }

 private:
  std::string brokenStatus_;
};

// Occurrences of `needle` in `text`.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace zurt::test
