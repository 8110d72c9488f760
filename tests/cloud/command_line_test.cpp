// zurtsync-cloud's command line: --help, and a clear message with a non-zero
// exit for every bad argument or input, before it serves anything.
#include <gtest/gtest.h>

#include "support/cloud_process.h"
#include "support/run_program.h"

namespace zurt::test {
namespace {

// A program that wrongly starts serving would never end: it is killed after a while.
Outcome RunCloud(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // The working directory matters as much as the arguments: the cases pass bare file names such as
  // "mysql.json", which resolve against it.
  ProcessSpec spec;
  spec.program = (BinDir() / "zurtsync-cloud").string();
  spec.args = args;
  spec.workingDir = cwd.string();
  return RunProgram(spec, std::chrono::seconds(30));
}

// An empty directory is enough here, because --help must work with no configuration file present
// and exit with 0.
TEST(CloudCommandLine, HelpDescribesEveryInput) {
  TempDir dir;
  auto o = RunCloud({"--help"}, dir.path());
  EXPECT_EQ(o.code, 0);
  for (const char* flag : {"--port", "--https-port", "--cert", "--key", "--mysql-config", "--branches",
                           "--schema-custom", "--schema-base", "--contact-limit", "--dashboard-token"}) {
    EXPECT_NE(o.out.find(flag), std::string::npos) << flag;
  }
}

TEST(CloudCommandLine, BadArgumentsAndInputsAreNamedInTheError) {
  // A running service supplies valid inputs (and a port in use).
  CloudProcess cloud;
  // Each case runs in this directory, so the broken files written next sit beside the valid
  // mysql.json, branches.json and custom.json of the running service.
  const auto& d = cloud.dir();
  // This array is cut off in the middle. It serves both as the branch list and as the custom
  // schema, so the expected text has to say which of the two inputs failed.
  WriteFile(d / "broken.json", "[{\"rfc\": \"X\"");
  WriteFile(d / "nouser.json", R"({"host": "127.0.0.1", "port": 3306, "password": "x"})");
  WriteFile(d / "notcert.pem", "not a certificate");
  WriteFile(d / "empty.txt", " \n");
  // The two entries differ in "rfc" and "idubicacion" and share just the API key, so the key is
  // the one thing that can be reported as repeated.
  WriteFile(d / "dupkey.json", R"([{"rfc": "A", "apikey": "k", "idubicacion": 1},
                                   {"rfc": "B", "apikey": "k", "idubicacion": 2}])");
  nlohmann::json closed = {{"host", "127.0.0.1"}, {"port", FreePort()}, {"user", "nadie"}, {"database", "x"}};
  WriteFile(d / "closed.json", closed.dump());

  // All cases can share this port because each of them must exit before it listens.
  const std::string port = std::to_string(FreePort());
  // Starts from a complete valid command line and applies `changes` as pairs of flag and value.
  // {"--port", "http"} replaces the port, {"--branches", "<drop>"} removes the flag with its
  // value, and {"--verbose", "1"} is added at the end. A last entry without a partner is ignored.
  auto with = [&](std::vector<std::string> changes) {
    std::vector<std::string> args = {"--port",          port,         "--mysql-config",
                                     "mysql.json",      "--branches", "branches.json",
                                     "--schema-custom", "custom.json"};
    for (size_t i = 0; i + 1 < changes.size(); i += 2) {
      auto it = std::find(args.begin(), args.end(), changes[i]);
      // The absent flag is handled before "<drop>" is looked at, so only flags of the base list
      // can be dropped; for another one the text "<drop>" would be passed on as its value.
      if (it == args.end()) {
        args.push_back(changes[i]);
        args.push_back(changes[i + 1]);
      } else if (changes[i + 1] == "<drop>") {
        args.erase(it, it + 2);
      } else {
        *(it + 1) = changes[i + 1];
      }
    }
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // part of the message on standard error
  };
  // The first case passes no arguments at all; the others change the valid line just where the
  // error is expected. "127.0.0.1.example" begins like a loopback address but is a host name, so
  // comparing the start of the text would not be enough. The last case has valid inputs throughout
  // and can fail only when it tries to listen, because the service started above holds that port.
  const std::vector<Case> cases = {
      {{}, "--port"},
      {with({"--port", "http"}), "puerto invalido \"http\""},
      {with({"--port", "70000"}), "puerto invalido \"70000\""},
      {with({"--verbose", "1"}), "argumento desconocido \"--verbose\""},
      {with({"--contact-limit", "0"}), "--contact-limit: numero invalido \"0\""},
      {with({"--contact-limit", "2m"}), "--contact-limit: numero invalido \"2m\""},
      {with({"--branches", "<drop>"}), "--branches"},
      {with({"--mysql-config", "<drop>"}), "--mysql-config"},
      {with({"--branches", "missing.json"}), "no existe el archivo missing.json"},
      {with({"--branches", "broken.json"}), "registro de sucursales"},
      {with({"--branches", "dupkey.json"}), "repetida"},
      {with({"--schema-custom", "broken.json"}), "esquema custom"},
      {with({"--mysql-config", "nouser.json"}), "\"user\""},
      {with({"--mysql-config", "closed.json"}), "MySQL 127.0.0.1"},
      {with({"--https-port", std::to_string(FreePort())}), "--cert"},
      {with({"--https-port", std::to_string(FreePort()), "--cert", "notcert.pem", "--key", "notcert.pem",
             "--schema-base", "custom.json"}),
       "certificado notcert.pem"},
      // Beyond loopback the dashboard needs a token; a token file must hold one.
      {with({"--host", "0.0.0.0"}), "--dashboard-token: escuchar en 0.0.0.0, fuera de loopback"},
      {with({"--host", "::"}), "--dashboard-token"},
      {with({"--host", "127.0.0.1.example"}), "--dashboard-token"},
      {with({"--dashboard-token", "missing.txt"}), "no existe el archivo missing.txt"},
      {with({"--dashboard-token", "empty.txt"}), "token del tablero: empty.txt esta vacio"},
      {with({"--port", std::to_string(cloud.port())}),
       "no se puede escuchar en http://127.0.0.1:" + std::to_string(cloud.port())},
  };
  for (const auto& tc : cases) {
    std::string line;
    for (const auto& a : tc.args) line += a + " ";
    // The trace puts the full command line into each failure, as the cases have no names.
    SCOPED_TRACE(line);
    auto o = RunCloud(tc.args, d);
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.err.find(tc.expected), std::string::npos) << "stderr: " << o.err;
    // The exit code alone would not show a program that announced it was listening and then
    // failed, so the announcement must be missing too.
    EXPECT_EQ(o.out.find("escuchando"), std::string::npos) << o.out;
  }
}

}  // namespace
}  // namespace zurt::test
