// Applying local events: what the event core costs on top of the database.
//
// Streams 3-action event documents through ProcessEvent + MarkEventAsProcessed
// (parse, build each statement, run it, mark the row) and, in the same run
// against the same tables, issues the very same statements from a bare loop
// over the MySQL layer with everything prepared in advance. Prints events/s
// for both and their ratio; the goal is a ratio of at least 0.9, that is,
// the core adds at most about a tenth to the database's own cost. Each side
// runs three times on emptied tables and the best pass counts. The server
// is the one named by ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "location/location.h"
#include "platform/process.h"

#include "bench_env.h"
#include "bench_row.h"
#include "support/event_doc.h"

namespace {

using namespace zurt;
using Steady = std::chrono::steady_clock;

std::string pad(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

const char* kTables[] = {
    "CREATE TABLE clientes (numcli char(5) NOT NULL PRIMARY KEY, nombre varchar(60) DEFAULT '',"
    " saldo decimal(14,2) DEFAULT 0)",
    "CREATE TABLE multialm (numart char(20) NOT NULL, numalm char(2) NOT NULL, existencia decimal(14,3),"
    " UNIQUE KEY k (numart, numalm))",
    "CREATE TABLE eventosv2 (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, xml longtext,"
    " processed int DEFAULT 0, sent int DEFAULT 0)",
};

MapTables schema() {
  auto col = [](const char* type) {
    Column c;
    c.Type = type;
    return c;
  };
  MapTables m;
  m["clientes"] = {{"numcli", col("char")}, {"nombre", col("varchar")}, {"saldo", col("decimal")}};
  m["multialm"] = {{"numart", col("char")}, {"numalm", col("char")}, {"existencia", col("decimal")}};
  return m;
}

// Event i: a new customer, a new stock row and an update of the customer.
std::string document(int i) {
  std::string numcli = pad(i, 5), numart = "A" + pad(i, 6);
  return test::EventDoc("MOVCLI", numcli)
      .Dev("PC1")
      .Usr("7")
      .Src("")
      .Write("clientes")
      .Dbf("NUMCLI", numcli)
      .Keys({{"numcli", numcli}})
      .Flds({{"nombre", "Cliente " + numcli}, {"saldo", "0.00"}})
      .Write("multialm")
      .Dbf("NUMART+NUMALM", numart + "01")
      .Keys({{"numart", numart}, {"numalm", "01"}})
      .Flds({{"existencia", std::to_string(i % 97) + ".500"}})
      .Modid("clientes")
      .Keys({{"numcli", numcli}})
      .Flds({{"saldo", std::to_string(i) + ".25"}})
      .Xml();
}

struct Statement {
  std::string sql;
  SqlParams params;
};

// The statements event i becomes, written out by hand.
std::vector<Statement> statements(int i, int64_t id) {
  std::string numcli = pad(i, 5), numart = "A" + pad(i, 6), nombre = "Cliente " + numcli;
  std::string existencia = std::to_string(i % 97) + ".500", saldo = std::to_string(i) + ".25";
  return {
      {"INSERT INTO `clientes` SET `numcli`=?,`nombre`=?,`saldo`=? ON DUPLICATE KEY UPDATE `nombre`=?,`saldo`=?;",
       {numcli, nombre, "0.00", nombre, "0.00"}},
      {"INSERT INTO `multialm` SET `numart`=?,`numalm`=?,`existencia`=? ON DUPLICATE KEY UPDATE `existencia`=?;",
       {numart, "01", existencia, existencia}},
      {"UPDATE `clientes` SET `saldo`=? WHERE `numcli`=?;", {saldo, numcli}},
      {"UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;", {std::to_string(id)}},
  };
}

bool reset(DB& db, mySql& my, const std::vector<std::string>& docs, std::vector<int64_t>& ids) {
  for (const char* t : {"TRUNCATE TABLE clientes", "TRUNCATE TABLE multialm", "TRUNCATE TABLE eventosv2"})
    if (!db.Exec(t).ok()) return false;
  ids.clear();
  for (const std::string& d : docs) {
    auto id = my.InsertEvent(d);
    if (!id.ok()) return false;
    ids.push_back(*id);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int kEvents = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int kPasses = 3;
  if (BenchEnv("ZURT_TEST_MYSQL_PORT").empty()) {
    std::fprintf(stderr, "set ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD\n");
    return 2;
  }
  const std::string user = BenchEnv("ZURT_TEST_MYSQL_USER"), pswd = BenchEnv("ZURT_TEST_MYSQL_PASSWORD"),
                    host = BenchEnv("ZURT_TEST_MYSQL_HOST"), port = BenchEnv("ZURT_TEST_MYSQL_PORT");
  const std::string name = "bench_apply_" + std::to_string(CurrentProcessId());

  auto server = OpenMYSQL(user, pswd, host, port, "");
  if (!server.err.ok()) return 1;
  (void)server.db->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name));
  if (!server.db->Exec("CREATE DATABASE " + QuoteIdent(name)).ok()) return 1;

  int rc = 0;
  {
    auto opened = OpenMYSQL(user, pswd, host, port, name);
    LocationParts parts;
    parts.Name = name;
    parts.MySQL.DB = opened.db;
    parts.MySQL.MapTables = std::make_shared<const MapTables>(schema());
    parts.MySQL.CheckDataInSchema = true;
    Location loc(std::move(parts));
    DB& db = *opened.db;
    for (const char* t : kTables) {
      if (!db.Exec(t).ok()) rc = 1;
    }

    std::vector<std::string> docs;
    for (int i = 0; i < kEvents; ++i) docs.push_back(document(i));
    std::vector<int64_t> ids;

    double bestCore = 1e300, bestBare = 1e300;
    for (int pass = 0; pass < kPasses && rc == 0; ++pass) {
      if (!reset(db, loc.MySQL(), docs, ids)) {
        rc = 1;
        break;
      }
      auto start = Steady::now();
      for (int i = 0; i < kEvents; ++i) {
        if (!loc.ProcessEvent(docs[i], zurt::EventRun::Local()).ok() ||
            !loc.MySQL().MarkEventAsProcessed(ids[i]).ok()) {
          rc = 1;
          break;
        }
      }
      bestCore = std::min(bestCore, std::chrono::duration<double>(Steady::now() - start).count());

      if (!reset(db, loc.MySQL(), docs, ids)) {
        rc = 1;
        break;
      }
      std::vector<std::vector<Statement>> prepared;
      for (int i = 0; i < kEvents; ++i) prepared.push_back(statements(i, ids[i]));
      start = Steady::now();
      for (const auto& event : prepared)
        for (const Statement& s : event)
          if (!db.Exec(s.sql, s.params).ok()) {
            rc = 1;
            break;
          }
      bestBare = std::min(bestBare, std::chrono::duration<double>(Steady::now() - start).count());
    }
    if (rc == 0) {
      double core = kEvents / bestCore, bare = kEvents / bestBare;
      std::printf("events: %d x 3 actions + mark, best of %d passes\n", kEvents, kPasses);
      std::printf("ProcessEvent + MarkEventAsProcessed: %.0f events/s\n", core);
      std::printf("bare statements over the MySQL layer: %.0f events/s\n", bare);
      std::printf("ratio: %.3f (goal >= 0.9) %s\n", core / bare, core / bare >= 0.9 ? "OK" : "BELOW GOAL");
      BenchRow("apply: ProcessEvent + mark (3-action events)", "events/s", core, bare);
      if (core / bare < 0.9) rc = 3;
    } else {
      std::fprintf(stderr, "a statement failed (see ./logs)\n");
    }
  }
  (void)server.db->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name));
  return rc;
}
