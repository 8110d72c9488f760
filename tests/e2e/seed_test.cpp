// zurtsync seed and verify against a real MariaDB, the built program and
// DBF tables written by python3-dbf (tests/dbf/fixtures.py): the mirror
// loaded exactly, verify naming every kind of difference (by key, and as
// multisets of rows for a table without one), an interrupted seed resumed,
// a damaged file changing nothing, and a seed and the engine's runs keeping
// apart.
#include <gtest/gtest.h>

#include <regex>

#include <cstdlib>
#include <fstream>

#include "support/run_program.h"
#include "dbschema/dbschema.h"
#include "e2e/harness.h"
#include "platform/file_lock.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::Outcome;
namespace fs = std::filesystem;
using Rows = std::vector<SqlRow>;

void WriteFixtures(const CiaSpec& cia, const std::string& extra = "") {
  const std::string cmd = "/usr/bin/python3 " ZURT_SOURCE_DIR "/tests/dbf/fixtures.py '" + cia.dirDBF + "' " + extra;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A branch whose location has the mirror of the project's schema (made as
// a worker's start makes it) and the fixtures in its DBF folder; the built
// zurtsync sits beside its configuration.
struct SeedBranch {
  Branch b;
  const CiaSpec cia;  // a copy: the branch's list grows when a test adds a location
  explicit SeedBranch(CiaSpec spec = {}) : cia(b.AddCia(std::move(spec))) {
    b.WriteConfig();
    fs::copy_file(test::BinDir() / "zurtsync", b.Dir() / "zurtsync");
    MakeMirror(cia);
  }
  void MakeMirror(const CiaSpec& c) {
    const test::MysqlServer& m = test::Mysql();
    SchemaReconciler schema;
    ASSERT_TRUE(schema.SetCredentials({m.host, m.port, m.user, m.password, c.name}).ok());
    std::ifstream in(ZURT_SOURCE_DIR "/schemas/esquemazurt.json");
    const std::string doc((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(schema.ExecOwnTables().ok());  // the queue, as a worker's start makes it
    ASSERT_TRUE(schema.Exec(doc).ok());
  }
  Outcome Run(std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.program = (b.Dir() / "zurtsync").string();
    spec.args = std::move(args);
    spec.workingDir = fs::temp_directory_path().string();
    return test::RunProgram(spec, 120s);
  }
  Rows Query(const CiaSpec& c, const std::string& sql) {
    Result<Rows> rows = b.Db(c).Query(sql);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().message();
    return rows.ok() ? *rows : Rows{};
  }
};

const std::nullopt_t null = std::nullopt;

TEST(Seed, LoadsEveryTableExactlyAndVerifyFindsItEqual) {
  SeedBranch s;
  WriteFixtures(s.cia);
  DB& db = s.b.Db(s.cia);
  ASSERT_TRUE(db.Exec("INSERT INTO clientes (numcli, nombre) VALUES ('99999', 'de antes')").ok());

  Outcome seed = s.Run({"seed", s.cia.name});
  ASSERT_EQ(seed.code, 0) << seed.out << seed.err;
  // Durations as people read them: "41ms", "1.5s", never "41.00441ms".
  const std::regex done("Carga de " + s.cia.name +
                        " terminada: 3 tablas, 8 filas en ([0-9]+ms|[0-9]+(\\.[0-9])?s)[;\n]");
  EXPECT_TRUE(std::regex_search(seed.out, done)) << seed.out;
  const std::regex table(" en ([0-9]+ms|[0-9]+(\\.[0-9])?s) \\([0-9]+ filas/s\\)\n");
  EXPECT_TRUE(std::regex_search(seed.out, table)) << seed.out;

  // Replaced whole: the row from before is gone, the deleted record never came.
  EXPECT_EQ(
      s.Query(s.cia,
              "SELECT numcli, nombre, limcred, diascred, saldo, fecalta, notas, rfc FROM clientes ORDER BY numcli"),
      (Rows{{"00005", "Ünico & <Especial>", "99999999999.99", "9999", "12.30", "2000-02-29", "ñ", ""},
            {"1", "José Ñúñez Peña", "15000.00", "30", "1500.50", "2024-03-07",
             "Prefiere pagar en efectivo.\r\nLínea dos", ""},
            {"2", "Años Dorados, S.A.", "0.00", "0", "-20.25", null, "", ""},
            {"3", "Cliente con blancos", "500.00", "15", "0.00", "1999-12-31", "", ""}}));
  EXPECT_EQ(s.Query(s.cia,
                    "SELECT numart, descrip, linea, precio1, costo, existencia, eskit, fecalta, ultmod FROM arts ORDER "
                    "BY numart"),
            (Rows{{"A-100", "Piñata de cartón", "12", "150.5000", "98.5000", "10.500", "0", "2023-01-15",
                   "2024-03-07 14:05:09"},
                  {"B-7", "Añil azul ÁÉÍÓÚ", "3", "0.0000", "0.0000", "-2.125", "1", null, null}}));
  EXPECT_EQ(s.Query(s.cia, "SELECT numdoc, fecha, almorig, almdest, status, info, ultmod FROM trasp ORDER BY numdoc"),
            (Rows{{"101", "2024-05-01", "1", "2", "P", "Envío de 3 cajas de señalización", null},
                  {"102", "2024-05-02", "2", "1", "R", "", "2024-05-02 00:00:01"}}));
  EXPECT_EQ(
      s.Query(s.cia, "SELECT tabla, filas, total, estado FROM eventos_carga ORDER BY tabla"),
      (Rows{{"arts", "2", "2", "terminada"}, {"clientes", "4", "5", "terminada"}, {"trasp", "2", "2", "terminada"}}));
  EXPECT_NE(s.b.Log("services").find("Carga de la tabla clientes: 4 filas"), std::string::npos);
  Outcome one = s.Run({"seed", s.cia.name, "--tables", "trasp"});
  EXPECT_NE(one.out.find("terminada: 1 tabla, 2 filas en "), std::string::npos) << one.out;

  Outcome verify = s.Run({"verify", s.cia.name, "--json"});
  ASSERT_EQ(verify.code, 0) << verify.out << verify.err;
  const auto doc = nlohmann::json::parse(verify.out);
  EXPECT_EQ(doc["equal"], true);
  EXPECT_EQ(doc["queues_empty"], true);
  ASSERT_EQ(doc["tables"].size(), 3u);
  EXPECT_EQ(doc["tables"][1]["table"], "clientes");
  EXPECT_EQ(doc["tables"][1]["dbf_rows"], 4);
  EXPECT_EQ(doc["tables"][1]["mirror_rows"], 4);
}

TEST(Seed, VerifyNamesEveryKindOfDifferenceByKey) {
  SeedBranch s;
  WriteFixtures(s.cia);
  ASSERT_EQ(s.Run({"seed", s.cia.name}).code, 0);
  DB& db = s.b.Db(s.cia);
  ASSERT_TRUE(db.Exec("UPDATE clientes SET saldo = 1, nombre = 'Otro' WHERE numcli = '1'").ok());
  ASSERT_TRUE(db.Exec("UPDATE arts SET descrip = 'cambiada' WHERE numart = 'B-7'").ok());
  WriteFixtures(s.cia, "cambiado");  // record 2 deleted from the DBF, record 6 added to it
  ASSERT_TRUE(db.Exec("INSERT INTO eventosv2 (xml) VALUES ('<event/>')").ok());

  Outcome json = s.Run({"verify", s.cia.name, "--tables", "CLIENTES", "--json"});
  ASSERT_EQ(json.code, 2) << json.out << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["equal"], false);
  EXPECT_EQ(doc["queues_empty"], false);
  EXPECT_EQ(doc["queued"], 1);
  ASSERT_EQ(doc["tables"].size(), 1u);
  const auto& t = doc["tables"][0];
  EXPECT_EQ(t["only_in_dbf"], nlohmann::json::parse(R"({"count": 1, "keys": ["6"]})"));
  EXPECT_EQ(t["only_in_mirror"], nlohmann::json::parse(R"({"count": 1, "keys": ["2"]})"));
  EXPECT_EQ(t["different"], nlohmann::json::parse(R"({"count": 1, "rows": [{"key": "1", "columns": ["nombre", "saldo"],
      "values": [{"column": "nombre", "dbf": "José Ñúñez Peña", "mirror": "Otro"},
                 {"column": "saldo", "dbf": "1500.50", "mirror": "1.00"}]}]})"));

  Outcome text = s.Run({"verify", s.cia.name});
  EXPECT_EQ(text.code, 2);
  EXPECT_NE(text.out.find("solo en el DBF: 6\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("solo en el espejo: 2\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  distintas:\n    B-7: descrip DBF \"Añil azul ÁÉÍÓÚ\" / espejo \"cambiada\"\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("trasp (trasp.dbf): 2 filas en el DBF, 2 en el espejo: iguales"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("una diferencia puede estar aun en camino"), std::string::npos) << text.out;

  // Unreadable: exit 1.
  fs::resize_file(fs::path(s.cia.dirDBF) / "trasp.dbf", 300);
  Outcome broken = s.Run({"verify", s.cia.name, "--tables", "trasp"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("trasp.dbf"), std::string::npos) << broken.err;
  // With --json a tool still reads an answer.
  Outcome brokenJson = s.Run({"verify", s.cia.name, "--tables", "trasp", "--json"});
  EXPECT_EQ(brokenJson.code, 1);
  const auto error = nlohmann::json::parse(brokenJson.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << brokenJson.out;
  EXPECT_TRUE(error["equal"].is_null());
  EXPECT_NE(error["error"].get<std::string>().find("trasp.dbf"), std::string::npos) << brokenJson.out;
}

// A table without a primary key and 70 columns: 1,000 rows of it in one
// statement would carry more values than the server takes, and its rows
// are told apart only as a multiset (the DBF writes its 500th row twice).
TEST(Seed, WideTableWithoutKeyLoadsAndComparesAsMultiset) {
  SeedBranch s;
  WriteFixtures(s.cia, "ancha");
  DB& db = s.b.Db(s.cia);
  std::string columns;
  for (int c = 0; c < 68; ++c)
    columns += ", c" + std::string(c < 10 ? "0" : "") + std::to_string(c) + " INT NOT NULL DEFAULT 0";
  ASSERT_TRUE(
      db.Exec("CREATE TABLE bitacora (fecha DATE NULL, texto VARCHAR(30) NOT NULL DEFAULT ''" + columns + ")").ok());

  Outcome seed = s.Run({"seed", s.cia.name, "--tables", "bitacora"});
  ASSERT_EQ(seed.code, 0) << seed.out << seed.err;
  EXPECT_EQ(s.Query(s.cia, "SELECT COUNT(*), COUNT(DISTINCT texto), SUM(c67), MIN(fecha) FROM bitacora"),
            (Rows{{"1000", "999", "50067000", "2024-01-01"}}));
  Outcome same = s.Run({"verify", s.cia.name, "--tables", "bitacora", "--json"});
  ASSERT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_EQ(nlohmann::json::parse(same.out)["tables"][0]["primary_key"], false);

  // One copy of the doubled row gone from the mirror, a second copy of another added.
  ASSERT_TRUE(db.Exec("DELETE FROM bitacora WHERE texto = 'fila 500' LIMIT 1").ok());
  ASSERT_TRUE(db.Exec("INSERT INTO bitacora SELECT * FROM bitacora WHERE texto = 'fila 7'").ok());
  Outcome differ = s.Run({"verify", s.cia.name, "--tables", "bitacora", "--json"});
  ASSERT_EQ(differ.code, 2) << differ.out << differ.err;
  const auto t = nlohmann::json::parse(differ.out)["tables"][0];
  EXPECT_EQ(t["mirror_rows"], 1000);
  EXPECT_EQ(t["only_in_dbf"], nlohmann::json::parse(R"({"count": 1, "keys": ["registro 500"]})"));
  EXPECT_EQ(t["only_in_mirror"]["count"], 1);
  EXPECT_EQ(t["only_in_mirror"]["keys"][0].get<std::string>().rfind("2024-08-08 / fila 7 / 700 / 701 / ", 0), 0u) << t;
  EXPECT_EQ(t["different"]["count"], 0);
}

TEST(Seed, DamagedDbfIsNamedAndChangesNothing) {
  SeedBranch s;
  WriteFixtures(s.cia);
  DB& db = s.b.Db(s.cia);
  ASSERT_TRUE(db.Exec("INSERT INTO clientes (numcli, nombre) VALUES ('99999', 'de antes')").ok());
  const fs::path clientes = fs::path(s.cia.dirDBF) / "clientes.dbf";
  fs::resize_file(clientes, fs::file_size(clientes) - 150);  // cuts into the fourth record

  Outcome seed = s.Run({"seed", s.cia.name});
  EXPECT_EQ(seed.code, 1);
  EXPECT_NE(seed.err.find(clientes.string() + ": el archivo esta truncado"), std::string::npos) << seed.err;
  EXPECT_NE(seed.err.find("registro 4 esta incompleto"), std::string::npos) << seed.err;
  // Nothing was loaded, so there is nothing to resume.
  EXPECT_NE(seed.err.find("\nno se cargo nada\n"), std::string::npos) << seed.err;
  EXPECT_EQ(seed.err.find("--resume"), std::string::npos) << seed.err;
  // arts and trasp, sound themselves, were not loaded either: every file is checked first.
  EXPECT_EQ(s.Query(s.cia, "SELECT GROUP_CONCAT(numcli) FROM clientes"), (Rows{{"99999"}}));
  EXPECT_EQ(s.Query(s.cia, "SELECT COUNT(*) FROM arts"), (Rows{{"0"}}));
  EXPECT_EQ(s.Query(s.cia,
                    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                    "AND TABLE_NAME LIKE '%\\_\\_carga'"),
            (Rows{{"0"}}));
}

TEST(Seed, InterruptedSeedResumesToTheResultOfOneRun) {
  SeedBranch s;
  WriteFixtures(s.cia, "cxc 30000");  // large enough that the seed is still loading when the lock comes
  const CiaSpec once = s.b.AddCia({.dirDBF = s.cia.dirDBF});  // the same files, seeded in one run
  s.b.WriteConfig();
  s.MakeMirror(once);
  DB& db = s.b.Db(s.cia);
  ASSERT_TRUE(db.Exec("INSERT INTO cxc (keycxc, numcli) VALUES ('X', '1')").ok());

  // The seed is stopped while its work table is being filled: a lock on the
  // work table holds its next chunk, then it is killed.
  std::shared_ptr<DB> admin = test::TempDatabase::OpenAdmin();  // opened first: the lock follows the poll at once
  test::Worker seed(s.b.Dir(), (s.b.Dir() / "zurtsync").string(),
                    {"seed", s.cia.name, "--tables", "cxc", "--chunk", "100"});
  ASSERT_TRUE(test::WaitFor(
      [&] {
        Result<Rows> r = db.Query("SELECT filas FROM eventos_carga WHERE tabla = 'cxc'");
        return r.ok() && !r->empty() && std::stoll(r->front()[0].value_or("0")) >= 300;
      },
      60s))
      << seed.Output();
  ASSERT_TRUE(admin->Exec("LOCK TABLES " + QuoteIdent(s.cia.name) + ".`cxc__carga` READ").ok());
  std::this_thread::sleep_for(300ms);
  // Stopped as Ctrl+C stops it (the same handler takes both signals): at
  // once, saying so on the terminal and in the services log.
  seed.Terminate();
  EXPECT_EQ(seed.WaitExit(10s), 143);
  seed.JoinOutput();
  EXPECT_NE(seed.Output().find("\nCarga de " + s.cia.name +
                               " interrumpida; lo cargado hasta aqui queda en espera: zurtsync seed " + s.cia.name +
                               " --resume sigue desde ahi\n"),
            std::string::npos)
      << seed.Output();
  EXPECT_NE(s.b.Log("services").find("[" + s.cia.name + "] Carga interrumpida por el operador"), std::string::npos);
  ASSERT_TRUE(admin->Exec("UNLOCK TABLES").ok());
  admin->Close();

  EXPECT_EQ(s.Query(s.cia, "SELECT keycxc FROM cxc"), (Rows{{"X"}})) << "the table is replaced only at the end";

  // (The chunk the lock held may still land once the lock goes: the work
  // table, not this test, says where the resumed seed goes on.)
  Outcome resumed = s.Run({"seed", s.cia.name, "--tables", "cxc", "--resume", "--chunk", "100"});
  ASSERT_EQ(resumed.code, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("cxc: 29998 filas desde"), std::string::npos) << resumed.out;
  const size_t at = resumed.out.find("continuando despues de ");
  ASSERT_NE(at, std::string::npos) << resumed.out;
  const int64_t before = std::stoll(resumed.out.substr(at + 23));
  EXPECT_GE(before, 300);
  EXPECT_LT(before, 29998) << "the kill came after the last chunk";
  Outcome again = s.Run({"seed", s.cia.name, "--tables", "cxc", "--resume"});
  EXPECT_NE(again.out.find("cxc: ya estaba cargada"), std::string::npos) << again.out;

  ASSERT_EQ(s.Run({"seed", once.name, "--tables", "cxc"}).code, 0);
  const std::string dump = "SELECT * FROM cxc ORDER BY keycxc";
  const Rows mine = s.Query(s.cia, dump);
  EXPECT_EQ(mine.size(), 29998u);
  EXPECT_EQ(mine, s.Query(once, dump));
  EXPECT_EQ(s.Run({"verify", s.cia.name, "--tables", "cxc"}).code, 0);
}

TEST(Seed, SeedAndEngineRunsKeepApart) {
  test::CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  fs::copy_file(test::BinDir() / "zurtsync", b.Dir() / "zurtsync");
  WriteFixtures(cia);
  auto& engine = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << engine.Output();
  const fs::path lockFile = b.Dir() / "status" / (cia.name + ".carga.lock");

  // While a seed holds the mirror, the engine leaves a queued event alone.
  {
    Result<FileLock> seedHolds = FileLock::Try(lockFile.string(), FileLock::Mode::Exclusive);
    ASSERT_TRUE(seedHolds.ok() && seedHolds->Held());
    ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(7, "E1")}).ok());
    std::this_thread::sleep_for(25s);  // two ticks and more
    EXPECT_EQ(b.Value(cia, "SELECT processed FROM eventosv2"), "0");
    EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "0");
  }
  ASSERT_TRUE(test::WaitFor([&] { return b.Value(cia, "SELECT processed FROM eventosv2") == "1"; }, 30s))
      << engine.Output();
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "1");

  // A lock file that cannot be opened keeps the runs out too, and says so.
  fs::remove(lockFile);
  fs::create_directory(lockFile);
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(8, "E2")}).ok());
  ASSERT_TRUE(
      test::WaitFor([&] { return b.Log("error").find(lockFile.filename().string()) != std::string::npos; }, 30s))
      << engine.Output();
  EXPECT_EQ(b.Value(cia, "SELECT SUM(processed) FROM eventosv2"), "1");
  fs::remove(lockFile);
  ASSERT_TRUE(test::WaitFor([&] { return b.Value(cia, "SELECT SUM(processed) FROM eventosv2") == "2"; }, 30s))
      << engine.Output();
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "2");

  // While a run holds it, the seed waits and writes nothing.
  Result<FileLock> runHolds = FileLock::Try(lockFile.string(), FileLock::Mode::Shared);
  ASSERT_TRUE(runHolds.ok() && runHolds->Held());
  test::Worker seed(b.Dir(), (b.Dir() / "zurtsync").string(), {"seed", cia.name});
  ASSERT_TRUE(test::WaitFor([&] { return seed.Output().find("Esperando a que el motor") != std::string::npos; }, 30s))
      << seed.Output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(seed.Running());
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "2");
  EXPECT_EQ(b.Value(cia,
                    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                    "'eventos_carga'"),
            "0");
  runHolds->Release();
  EXPECT_EQ(seed.WaitExit(60s), 0) << seed.Output();
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "4");
}

}  // namespace
}  // namespace zurt
