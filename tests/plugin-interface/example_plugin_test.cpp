// The example plug-in shipped with the SDK, run as the worker runs it.
#include <gtest/gtest.h>

#include "plugin-interface/location_plugin.h"
#include "plugin_fixture.h"

namespace zurt::test {
namespace {

// Runs the example plug-in as a child process, calls two of its hooks and compares the replies
// with the log the plug-in leaves in its directory. The veto list is written before the start, so
// it is in place whenever the plug-in reads it, and the log is read after the last call.
TEST(ExamplePlugin, LogsEveryCallAndVetoesListedTypes) {
  TempDir dir("dbf");
  // The first line ends in CRLF and the second in LF. Both types must be vetoed, so a carriage
  // return may not count as part of an entry.
  WriteFile(dir.path() / "plugin-ejemplo-vetos.txt", "INVFIS\r\nTRASPASO\n");
  auto plugin = StartLocationPlugin("cia1", (BinDir() / "zurtsync-plugin-example").string(), dir.path().string(),
                                    ConfigMYSQL{"usr", "clave-secreta", "db", "3306", "cia1"});
  ASSERT_TRUE(plugin.ok()) << plugin.error().message();

  Result<std::string> allowed = (*plugin)->PreEventoMySql({"local", "FACTURA", "<event/>"});
  ASSERT_TRUE(allowed.ok()) << allowed.error().message();
  EXPECT_EQ(*allowed, "OK");
  for (const char* type : {"TRASPASO", "INVFIS"}) {
    Result<std::string> vetoed = (*plugin)->PostEventoActivex({"remoto", type, "<event/>"});
    ASSERT_FALSE(vetoed.ok()) << type;
    EXPECT_EQ(vetoed.error().message(), std::string("plugin de ejemplo: eventos de tipo ") + type + " vetados");
  }

  std::string log = ReadFile(dir.path() / "plugin-ejemplo.log");
  // The log is searched for these texts, not compared whole, which leaves open what precedes the
  // method name on a line. The 8 bytes are the length of <event/>.
  for (std::string expected :
       {" SetConfigActivex " + dir.path().string() + "\n", std::string(" SetConfigMySQL usr@db:3306/cia1\n"),
        std::string(" PreEventoMySql local FACTURA 8 bytes\n"),
        std::string(" PostEventoActivex remoto TRASPASO 8 bytes\n"),
        std::string(" PostEventoActivex remoto INVFIS 8 bytes\n")}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
  }
  // The password went to the plug-in with the MySQL configuration, yet it must not show up in the
  // log.
  EXPECT_EQ(log.find("clave-secreta"), std::string::npos);
}

}  // namespace
}  // namespace zurt::test
