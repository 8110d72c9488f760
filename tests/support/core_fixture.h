// A location database for the event-core tests: the mirror tables the
// applier, the store and the derived events touch, created with plain
// statements in a fresh database, the matching schema map, and an ERP seam
// that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "erp/activex.h"
#include "erp/event_processor.h"
#include "location/location.h"
#include "store/own_events.h"
#include "store/progress.h"
#include "utils/log.h"
#include "support/test_env.h"

namespace zurt::test {

inline const char* kCoreTables[] = {
    "CREATE TABLE clientes (numcli char(5) NOT NULL PRIMARY KEY, nombre varchar(60) DEFAULT '',"
    " saldo decimal(14,2) DEFAULT 0, fecha date NULL, alta datetime NULL)",
    "CREATE TABLE provedor (numprov char(5) NOT NULL PRIMARY KEY, saldo decimal(14,2) DEFAULT 0)",
    "CREATE TABLE cxc (keycxc varchar(20) NOT NULL PRIMARY KEY, numcli char(5), importe decimal(14,2),"
    " divisa char(1), tc decimal(10,4), ca char(1))",
    "CREATE TABLE cxp (keycxp varchar(20) NOT NULL PRIMARY KEY, numprov char(5), importe decimal(14,2),"
    " divisa char(1), tc decimal(10,4), ca char(1))",
    "CREATE TABLE arts (numart char(20) NOT NULL PRIMARY KEY, descrip varchar(60) DEFAULT '',"
    " existencia decimal(14,3) DEFAULT 0)",
    "CREATE TABLE multialm (numart char(20) NOT NULL, numalm char(2) NOT NULL, existencia decimal(14,3),"
    " UNIQUE KEY k (numart, numalm))",
    "CREATE TABLE kits (numartkit char(20) NOT NULL, numart char(20) NOT NULL, cant decimal(10,3),"
    " UNIQUE KEY k (numartkit, numart))",
    "CREATE TABLE cia (nombre varchar(60), rfc varchar(13))",
    "CREATE TABLE cfdi (uuid varchar(40) NOT NULL PRIMARY KEY, xml longtext)",
    "CREATE TABLE eventosv2 (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, xml longtext,"
    " processed int DEFAULT 0, sent int DEFAULT 0)",
};

inline Column Col(const std::string& type, int64_t len = 0, bool ralign = false) {
  Column c;
  c.Type = type;
  c.Len = len;
  c.Ralign = ralign;
  return c;
}

// The schema map of kCoreTables, as the loaded schema would give it.
inline MapTables CoreSchema() {
  MapTables m;
  m["clientes"] = {{"numcli", Col("char", 5, true)},
                   {"nombre", Col("varchar", 60)},
                   {"saldo", Col("decimal", 14)},
                   {"fecha", Col("date")},
                   {"alta", Col("datetime")}};
  m["provedor"] = {{"numprov", Col("char", 5, true)}, {"saldo", Col("decimal", 14)}};
  m["cxc"] = {{"keycxc", Col("varchar", 20)}, {"numcli", Col("char", 5, true)}, {"importe", Col("decimal", 14)},
              {"divisa", Col("char", 1)},     {"tc", Col("decimal", 10)},       {"ca", Col("char", 1)}};
  m["cxp"] = {{"keycxp", Col("varchar", 20)}, {"numprov", Col("char", 5, true)}, {"importe", Col("decimal", 14)},
              {"divisa", Col("char", 1)},     {"tc", Col("decimal", 10)},        {"ca", Col("char", 1)}};
  m["arts"] = {{"numart", Col("char", 20, true)}, {"descrip", Col("varchar", 60)}, {"existencia", Col("decimal", 14)}};
  m["multialm"] = {{"numart", Col("char", 20, true)}, {"numalm", Col("char", 2)}, {"existencia", Col("decimal", 14)}};
  m["kits"] = {{"numartkit", Col("char", 20, true)}, {"numart", Col("char", 20, true)}, {"cant", Col("decimal", 10)}};
  m["cia"] = {{"nombre", Col("varchar", 60)}, {"rfc", Col("varchar", 13)}};
  m["cfdi"] = {{"uuid", Col("varchar", 40)}, {"xml", Col("longtext")}};
  return m;
}

// The ERP's automation object as a recorder: every call becomes one line
// "method|arg|arg". A call after Release fails the test.
class RecordingProcessor : public EventProcessor {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  bool released() {
    std::lock_guard<std::mutex> l(mu_);
    return released_;
  }
  Error CloseDatabases() override { return record("CloseDatabases"); }
  Error Delkit(const std::string& numartkit) override { return record("Delkit|" + numartkit); }
  Error ProcesaCfdiMensual(const std::string& tabla, const std::string& uuid, std::string_view cfdi) override {
    return record("ProcesaCfdiMensual|" + tabla + "|" + uuid + "|" + std::string(cfdi));
  }
  Error ProcesaEventoV2(std::string_view eventov2) override {
    return record("ProcesaEventoV2|" + std::string(eventov2));
  }
  Error ProcesaTraspaso(const std::string& numdoc, const std::string& info) override {
    return record("ProcesaTraspaso|" + numdoc + "|" + info);
  }
  void Release() override {
    std::lock_guard<std::mutex> l(mu_);
    if (released_) ADD_FAILURE() << "released twice";
    released_ = true;
    calls_.push_back("Release");
  }

 private:
  Error record(std::string call) {
    std::lock_guard<std::mutex> l(mu_);
    if (released_) ADD_FAILURE() << "call after Release: " << call;
    calls_.push_back(std::move(call));
    return Error();
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  bool released_ = false;
};

// A location on a fresh database holding kCoreTables. Logs go to a temp
// working directory. Objects the location creates for the ERP are recorded
// in `created`; `createFails` makes creation fail.
struct CoreLocation {
  TempDir dir{"zt-core"};
  ScopedCwd cwd{dir.path()};
  TempDatabase database{"ztcore"};
  // What `loc` is made of; a derived fixture adds to a copy and makes `loc` again.
  LocationParts parts;
  std::shared_ptr<Location> loc;
  std::vector<std::shared_ptr<RecordingProcessor>> created;
  bool createFails = false;

  explicit CoreLocation(bool concentradora = false) {
    EnsureLogDir();
    parts.Name = database.name();
    parts.Concentradora = concentradora;
    parts.MySQL.DB = database.Open();
    parts.MySQL.MapTables = std::make_shared<const MapTables>(CoreSchema());
    parts.MySQL.CheckDataInSchema = true;
    parts.Activex = std::make_shared<activex>();
    parts.Activex->DirDBF = dir.path().string();
    parts.Activex->MapTables = parts.MySQL.MapTables;
    parts.Activex->NewProcessor = [this](const std::string&) -> Result<std::shared_ptr<EventProcessor>> {
      if (createFails) return Fail("no se pudo crear el objeto de prueba");
      created.push_back(std::make_shared<RecordingProcessor>());
      return std::shared_ptr<EventProcessor>(created.back());
    };
    loc = std::make_shared<Location>(parts);
    for (const char* sql : kCoreTables) Exec(sql);
    EXPECT_TRUE(EnsureProgressTable(db()).ok());  // as the location's start-up does
    EXPECT_TRUE(EnsureOwnEventsTable(db()).ok());
  }

  DB& db() { return *loc->MySQL().DB; }

  // A remote run's session whose object is `processor`.
  static ErpSession SessionOn(std::shared_ptr<EventProcessor> processor) {
    return ErpSession([processor](const std::string&) { return Result<std::shared_ptr<EventProcessor>>(processor); },
                      "");
  }

  void Exec(const std::string& sql, const SqlParams& params = {}) {
    auto r = db().Exec(sql, params);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }

  // Rows of a query, each as its columns joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql, const SqlParams& params = {}) {
    std::vector<std::string> out;
    auto r = db().Query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return out;
    for (const SqlRow& row : *r) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + (row[i] ? *row[i] : std::string("NULL"));
      out.push_back(line);
    }
    return out;
  }

  std::string Value(const std::string& sql, const SqlParams& params = {}) {
    auto rows = Rows(sql, params);
    return rows.empty() ? "<no row>" : rows.front();
  }
};

}  // namespace zurt::test
