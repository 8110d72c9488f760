// zurtsync check against the real things it checks: the test MariaDB, the
// reference cloud (over HTTPS for the schema host) and the branch's folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.h"
#include "platform/net.h"
#include "store/database_owner.h"

namespace zurt {
namespace {
namespace fs = std::filesystem;
using test::Branch;
using test::CiaSpec;
using test::Operator;
using test::Outcome;

// Each test writes a config.json, with one fault or none, runs the real command on it and picks
// single checks out of its text or JSON answer. The cloud and the branch live as long as the test,
// so the cases of one test share them.
class Check : public ::testing::Test {
 protected:
  test::CloudProcess cloud{true};  // with HTTPS: it serves the base schema download too
  Branch b;
  // Members are built in the order they are declared: the cloud must be up to give its address,
  // and the branch must exist before the location is added to it. This is a reference to what the
  // branch returned, not a copy.
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  Operator zurtsync{b};

  // config.json as Branch writes it, then `change` applied to it.
  void Config(const std::function<void(nlohmann::ordered_json&)>& change = {}) {
    // Writes the file whole again, so nothing a former call changed is left in it. The port is
    // picked free each time, which lets the port check pass.
    b.WriteConfig(std::to_string(FreeLoopbackPort()));
    nlohmann::ordered_json config = nlohmann::ordered_json::parse(test::ReadFile(b.Dir() / "config.json"));
    config["downloadhost"] = "127.0.0.1:" + std::to_string(cloud.httpsPort());
    config["downloadcafile"] = cloud.certFile().string();
    // Applied last, so a change can override or remove any setting, including the two download
    // ones set just above.
    if (change) change(config);
    test::WriteFile(b.Dir() / "config.json", config.dump(2));
  }

  // The line of check `what` in the text answer ("" when there is none).
  static std::string Line(const Outcome& o, const std::string& what) {
    // The name must follow the mark directly and end in a colon, so asking for "MySQL" doesn't
    // find the line of "privilegios MySQL". The line is cut before its newline; a hint on the next
    // line is not part of it.
    for (const char* mark : {"OK     ", "FALLA  ", "AVISO  "}) {
      const size_t at = o.out.find(mark + what + ": ");
      if (at != std::string::npos) return o.out.substr(at, o.out.find('\n', at) - at);
    }
    return "";
  }
};

TEST_F(Check, AGoodConfigurationPassesEveryCheck) {
  Config();
  Outcome o = zurtsync({"check"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("FALLA"), std::string::npos) << o.out;
  // The tests' server trades durability for speed: check warns of it
  // without failing.
  auto server = test::TempDatabase::OpenServer();
  // The expected mark follows the server's real setting, so the test holds on a durable server as
  // well: 1 expects OK, anything else AVISO. Here and below, rfind with position 0 asks whether
  // the line starts with the mark.
  auto flush = server->Query("SELECT @@innodb_flush_log_at_trx_commit");
  ASSERT_TRUE(flush.ok());
  const bool durable = flush->front()[0].value_or("") == "1";
  const std::string durability = Line(o, "durabilidad MySQL");
  EXPECT_EQ(durability.rfind(durable ? "OK     " : "AVISO  ", 0), 0u) << o.out;
  if (!durable) {
    EXPECT_NE(durability.find("innodb_flush_log_at_trx_commit="), std::string::npos) << durability;
  }
  // These nine, with the durability line above, are the ten checks counted in the JSON answer.
  for (const std::string& what :
       {std::string("archivo de configuracion"), std::string("ajustes requeridos"), std::string("MySQL"),
        std::string("privilegios MySQL"), std::string("puerto"), "ubicacion " + cia.name + ": base de datos",
        "ubicacion " + cia.name + ": carpeta DBF", "ubicacion " + cia.name + ": nube", std::string("esquema base")})
    EXPECT_EQ(Line(o, what).rfind("OK     ", 0), 0u) << what << "\n" << o.out;

  Outcome json = zurtsync({"check", "--json"});
  EXPECT_EQ(json.code, 0);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["checks"].size(), 10u) << json.out;
}

TEST_F(Check, AMalformedFileIsNamedWithItsLineAndColumn) {
  test::WriteFile(b.Dir() / "config.json", "{\n  \"portsrv\": \"8080\",\n  \"mysql\": {\"host\": \"x\",}\n}\n");
  Outcome o = zurtsync({"check"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(
      Line(o, "archivo de configuracion"),
      "FALLA  archivo de configuracion: " + (b.Dir() / "config.json").string() +
          ": formato json no valido: linea 3, columna 25: syntax error while parsing object key - unexpected '}'; "
          "expected string literal")
      << o.out;
  EXPECT_EQ(Line(o, "MySQL"), "") << "nothing past an unreadable file is checked";

  fs::remove(b.Dir() / "config.json");
  Outcome none = zurtsync({"check", "--json"});
  EXPECT_EQ(none.code, 1);
  const auto doc = nlohmann::json::parse(none.out);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["checks"][0]["detail"],
            "no se encontro el archivo de configuracion config en " + b.Dir().string() +
                " (extensiones: json, toml, yaml, yml, properties, props, prop, hcl, dotenv, "
                "env, ini)");
}

// A location whose database another installation claimed is one the
// workers would leave out.
TEST_F(Check, ADatabaseOfAnotherInstallationIsNamed) {
  Config();
  // Claimed under a foreign id before the command runs, so the check meets a database that already
  // has an owner.
  ASSERT_TRUE(ClaimDatabase(b.Db(cia), cia.name, "otra-instalacion").ok());
  Outcome o = zurtsync({"check"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(Line(o, "ubicacion " + cia.name + ": base de datos"),
            "FALLA  ubicacion " + cia.name +
                ": base de datos: " + ForeignDatabaseText(cia.name, "otra-instalacion", "(sin id todavia)"))
      << o.out;
  EXPECT_EQ(test::Count(o.out, "FALLA  "), 1u) << o.out;
}

// Each fault is found by its own check, and the others still pass.
TEST_F(Check, EachFaultFailsItsOwnCheckWithAHint) {
  // The change breaks the configuration; what names the check that must fail, found is a piece of
  // its line, and hint a piece of the line after it.
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> change;
    std::string what, found, hint;
  };
  const std::string where = "ubicacion " + cia.name;
  // A login that may read and write the location's rows but not make or change its tables.
  const std::string narrow = "zt_check_narrow";
  auto server = test::TempDatabase::OpenServer();
  // MySQL treats the same user at two hosts as two accounts, so both are made, whichever way the
  // connection is seen to come in.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string account = "'" + narrow + "'@'" + host + "'";
    // It has the password of the tests' own user, so the case only swaps the user name: the login
    // still succeeds and only the privileges fall short.
    ASSERT_TRUE(
        server->Exec("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + test::Mysql().password + "'").ok());
    // Four privileges are granted on this one database; the case below expects the other four,
    // CREATE, ALTER, INDEX and DROP, to be listed as missing.
    ASSERT_TRUE(
        server->Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON " + QuoteIdent(cia.name) + ".* TO " + account).ok());
  }
  // For the occupied port the test uses the cloud's own, a live program that answers 404. The
  // cases that erase a key test a missing setting, not a wrong one.
  for (const Case& c : std::vector<Case>{
           {"wrong password", [](auto& j) { j["mysql"]["pswd"] = "no-es-esta"; }, "MySQL", "Access denied",
            "revise mysql.user y mysql.pswd"},
           {"narrow privileges", [&](auto& j) { j["mysql"]["user"] = narrow; }, "privilegios MySQL",
            "faltan " + cia.name + ": CREATE, ALTER, INDEX, DROP", "GRANT SELECT, INSERT"},
           {"port another program serves", [&](auto& j) { j["portsrv"] = std::to_string(cloud.port()); }, "puerto",
            "lo ocupa otro programa (respondio 404)", "cambie portsrv"},
           {"missing DBF folder", [](auto& j) { j["cias"][0]["dirdbf"] = "/no/existe"; }, where + ": carpeta DBF",
            "/no/existe: El directorio de la ubicacion no existe o no es accesible", "corrija dirdbf"},
           {"key the cloud refuses", [](auto& j) { j["cias"][0]["apikey"] = "key-nadie"; }, where + ": nube",
            "respondio pero no entrego el esquema custom", "revise apikey"},
           {"cloud unreachable", [](auto& j) { j["cias"][0]["apihost"] = "http://127.0.0.1:1"; }, where + ": nube",
            "No hay conectividad con QELVAN", "revise apihost"},
           {"certificate not trusted", [](auto& j) { j.erase("downloadcafile"); }, "esquema base", "SSL",
            "revise downloadcafile"},
           {"no cias list", [](auto& j) { j.erase("cias"); }, "ajustes requeridos", "no hay lista cias",
            "una lista cias vacia"}}) {
    // Starts from a good file every round, so the faults don't add up from case to case.
    Config(c.change);
    Outcome o = zurtsync({"check"});
    ASSERT_FALSE(o.out.empty()) << c.name << ": " << o.err;
    EXPECT_EQ(o.code, 1) << c.name;
    const std::string line = Line(o, c.what);
    EXPECT_EQ(line.rfind("FALLA  ", 0), 0u) << c.name << "\n" << o.out;
    EXPECT_NE(line.find(c.found), std::string::npos) << c.name << "\n" << o.out;
    // The hint is the whole line right below the failed check, so it is cut out between the next
    // two newlines.
    const size_t next = o.out.find('\n', o.out.find(line)) + 1;
    const std::string hint = o.out.substr(next, o.out.find('\n', next) - next);
    EXPECT_EQ(hint.rfind("       -> ", 0), 0u) << c.name << "\n" << o.out;
    EXPECT_NE(hint.find(c.hint), std::string::npos) << c.name << "\n" << o.out;
    // Exactly one failure in the whole answer: checks that lean on the broken setting must not
    // fail along with it. Warnings carry another mark and are not counted, so the durability one
    // does no harm here.
    EXPECT_EQ(test::Count(o.out, "FALLA  "), 1u) << c.name << "\n" << o.out;
  }
}

}  // namespace
}  // namespace zurt
