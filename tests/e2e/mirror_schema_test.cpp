// The mirror's schema against the real engine: a hostile schema document
// served by the tests' cloud (and then only its saved copy) changes nothing
// it must not, and a document with 4-byte characters applies and is sent.
#include <gtest/gtest.h>

#include <set>

#include "e2e/harness.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

// The shipped base schema with the attacks of a hostile cloud appended, and
// one good column beside them.
std::string HostileSchema(const fs::path& elsewhere) {
  auto doc = nlohmann::json::parse(test::ReadFile(test::SourceDir() / "schemas" / "esquemazurt.json"));
  const auto hostile = nlohmann::json::parse(R"j([
      {"name": "eventosv2", "columns": [{"field": "xml", "type": "longtext", "extra": "NULL, DROP INDEX `sent`"}]},
      {"name": "clientes", "columns": [
          {"field": "robo", "type": "varchar", "len": 10, "extra": "NULL, RENAME TO `mysql`.`robado_clientes`"},
          {"field": "bien", "type": "varchar", "len": 30, "extra": "NOT NULL DEFAULT ''"}]},
      {"name": "arts", "columns": [{"field": "ubic", "type": "varchar", "len": 20, "extra": "NULL"}],
       "indexes": [{"name": "part", "flds": "`numart`) PARTITION BY KEY() (PARTITION p0 DATA DIRECTORY = 'DIR')"}]}
  ])j");
  for (auto table : hostile) {
    std::string text = table.dump();
    if (const size_t at = text.find("DIR"); at != std::string::npos) text.replace(at, 3, elsewhere.string());
    doc["tables"].push_back(nlohmann::json::parse(text));
  }
  return doc.dump();
}

std::set<std::string> Set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(MirrorSchema, HostileDocumentFromTheCloudOrItsCopyChangesNothingItMustNotAndTheLocationStarts) {
  test::TempDir elsewhere{"zt-robado"};
  const fs::path partitionDir = elsewhere.path() / "datos";
  CloudProcess cloud(test::CloudOptions{.customSchema = HostileSchema(partitionDir)});
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();

  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const std::string columns =
        "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ";
    // The program's queue, with the intake's token.
    EXPECT_EQ(Set(b.Column(cia, columns + "'eventosv2'")),
              (std::set<std::string>{"id", "xml", "processed", "sent", "token"}));
    EXPECT_EQ(Set(b.Column(cia,
                           "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE "
                           "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'eventosv2'")),
              (std::set<std::string>{"PRIMARY", "processed", "sent", "token"}));
    EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = 'robado_clientes'"), "0");
    EXPECT_EQ(b.Value(cia,
                      "SELECT COUNT(*) FROM information_schema.PARTITIONS WHERE TABLE_SCHEMA = DATABASE() AND "
                      "PARTITION_NAME IS NOT NULL"),
              "0");
    EXPECT_FALSE(fs::exists(partitionDir));
    const auto clientes = Set(b.Column(cia, columns + "'clientes'"));
    EXPECT_TRUE(clientes.count("bien"));  // the good column beside the attack applied
    EXPECT_FALSE(clientes.count("robo"));
    EXPECT_TRUE(Set(b.Column(cia, columns + "'arts'")).count("ubic"));
  };

  // No test changes the server's own database: its tables are counted before and after.
  const std::string mysqlTables = "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'mysql'";
  const std::string mysqlBefore = b.Value(cia, mysqlTables);
  test::Worker& first = b.StartEngine();
  check("from the cloud");
  const std::string log = b.Log("error");
  for (const char* named : {"tabla 'clientes', columna 'robo'", "tabla 'arts', indice 'part'"})
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  EXPECT_TRUE(fs::exists(b.Dir() / "status" / (cia.name + ".custom.json")));
  first.Terminate();
  first.WaitExit(10s);

  // The cloud is gone: the saved copy is used, and checked the same way.
  cloud.Stop();
  const size_t before = test::Count(b.Log("error"), "tabla 'clientes', columna 'robo'");
  test::Worker& second = b.StartEngine();
  EXPECT_NE(b.Log("services").find("se usa la copia guardada"), std::string::npos);
  check("from the saved copy");
  EXPECT_EQ(test::Count(b.Log("error"), "tabla 'clientes', columna 'robo'"), before + 1);
  EXPECT_EQ(b.Value(cia, mysqlTables), mysqlBefore);
  second.Terminate();
  second.WaitExit(10s);
}

// An older mirror (utf8 tables) is converted at start, and a document with
// an emoji in a key and a field is applied and reaches the cloud unchanged.
TEST(MirrorSchema, FourByteCharactersApplyToAnOlderMirrorAndAreSent) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  ASSERT_TRUE(b.Db(cia)
                  .Exec("CREATE TABLE clientes (numcli char(5) NOT NULL DEFAULT '', nombre varchar(60) NOT NULL "
                        "DEFAULT '', PRIMARY KEY (numcli)) DEFAULT CHARSET=utf8")
                  .ok());
  test::Worker& w = b.StartEngine();
  EXPECT_EQ(b.Value(cia,
                    "SELECT TABLE_COLLATION LIKE 'utf8mb4%' FROM information_schema.TABLES WHERE "
                    "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'clientes'"),
            "1");

  const std::string name = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xF0\x9F\x8D\xBA";
  const std::string xml = test::EventDoc("ALTACLI", "\xF0\x9F\x98\x80-1")
                              .Write("clientes")
                              .Dbf("NUMCLI", "\xF0\x9F\x98\x80")
                              .Keys({{"numcli", "\xF0\x9F\x98\x80"}})
                              .Flds({{"nombre", name}})
                              .Xml();
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {xml}).ok());
  ASSERT_TRUE(test::WaitFor([&] { return !test::CloudEventsFor(cloud, "key-norte").empty(); }, 45s)) << w.Output();
  EXPECT_EQ(b.Value(cia, "SELECT nombre FROM clientes WHERE numcli = '\xF0\x9F\x98\x80'"), name);
  EXPECT_EQ(test::CloudEventsFor(cloud, "key-norte"), std::vector<std::string>{xml});
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1"), "1");
  w.Terminate();
  w.WaitExit(10s);
}

}  // namespace
}  // namespace zurt
