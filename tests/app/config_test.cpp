// The configuration store and decoder over real files in every format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/config.h"
#include "app/config_store.h"
#include "support/test_env.h"

namespace zurt {
namespace {
namespace fs = std::filesystem;

// `ext` picks both the file name (config.EXT) and the label in failure messages; `text` is the
// file's exact content. An entry added to the table must spell out the same values, because one
// set of expectations serves them all.
struct FormatCase {
  std::string ext;
  std::string text;
};

// One configuration, written by hand in each format the way a person would,
// with mixed-case keys and the port given as a number where the format allows.
const std::vector<FormatCase> kSameSettings = {
    {"json", R"({"PortSrv": 8080, "MySQL": {"Host": "127.0.0.1", "Port": 3306, "User": "zurt", "Pswd": "s3cr#t"},
      "CIAS": [{"Name": "abc010101aaa_1", "DirDBF": "/dbf/a", "ApiHost": "http://cloud:8000", "ApiKey": "k1",
                "Plugins": ["/p/one", "/p/two"], "ZurtNubeConcentradora": true},
               {"name": "b_2", "dirdbf": "/dbf/b", "apihost": "http://cloud:8000", "apikey": "k2", "plugins": "/p/three"}]})"},
    {"toml", R"(portsrv = 8080
[MySQL]
host = "127.0.0.1"
Port = 3306
user = "zurt"
pswd = "s3cr#t"
[[cias]]
Name = "abc010101aaa_1"
DirDBF = "/dbf/a"
ApiHost = "http://cloud:8000"
ApiKey = "k1"
Plugins = ["/p/one", "/p/two"]
zurtnubeconcentradora = true
[[cias]]
name = "b_2"
dirdbf = "/dbf/b"
apihost = "http://cloud:8000"
apikey = "k2"
plugins = "/p/three"
)"},
    {"yaml", R"(PortSrv: 8080
mysql:
  host: 127.0.0.1
  port: 3306
  user: zurt
  pswd: "s3cr#t"
cias:
  - name: abc010101aaa_1
    dirdbf: /dbf/a
    apihost: http://cloud:8000
    apikey: k1
    plugins: [/p/one, /p/two]
    zurtnubeconcentradora: true
  - name: b_2
    dirdbf: /dbf/b
    apihost: http://cloud:8000
    apikey: k2
    plugins: /p/three
)"},
    {"ini", R"(portsrv = 8080
[MySQL]
host = 127.0.0.1
port = 3306
user = zurt
pswd = "s3cr#t"
[cias.0]
name = abc010101aaa_1
dirdbf = /dbf/a
apihost = http://cloud:8000
apikey = k1
plugins = /p/one,/p/two
zurtnubeconcentradora = true
[cias.1]
name = b_2
dirdbf = /dbf/b
apihost = http://cloud:8000
apikey = k2
plugins = /p/three
)"},
    {"properties", R"(# branch settings
portsrv = 8080
mysql.host = 127.0.0.1
mysql.port: 3306
MySQL.User = zurt
mysql.pswd = "s3cr#t"
cias.0.name = abc010101aaa_1
cias.0.dirdbf = /dbf/a
cias.0.apihost = http://cloud:8000
cias.0.apikey = k1
cias.0.plugins = /p/one,/p/two
cias.0.zurtnubeconcentradora = true
cias.1.name = b_2
cias.1.dirdbf = /dbf/b
cias.1.apihost = http://cloud:8000
cias.1.apikey = k2
cias.1.plugins = /p/three
)"},
    {"env", R"(PORTSRV=8080
export MYSQL.HOST=127.0.0.1
MYSQL.PORT=3306
MYSQL.USER=zurt
MYSQL.PSWD="s3cr#t"
CIAS.0.NAME=abc010101aaa_1
CIAS.0.DIRDBF=/dbf/a
CIAS.0.APIHOST=http://cloud:8000
CIAS.0.APIKEY=k1
CIAS.0.PLUGINS=/p/one,/p/two
CIAS.0.ZURTNUBECONCENTRADORA=true
CIAS.1.NAME=b_2
CIAS.1.DIRDBF=/dbf/b
CIAS.1.APIHOST=http://cloud:8000
CIAS.1.APIKEY=k2
CIAS.1.PLUGINS=/p/three
)"},
    {"hcl", R"(portsrv = 8080
# the shared server
mysql {
  host = "127.0.0.1"
  port = 3306
  user = "zurt"
  pswd = "s3cr#t"
}
cias {
  name = "abc010101aaa_1"
  dirdbf = "/dbf/a"
  apihost = "http://cloud:8000"
  apikey = "k1"
  plugins = ["/p/one", "/p/two"]
  zurtnubeconcentradora = true
}
cias {
  name = "b_2"
  dirdbf = "/dbf/b"
  apihost = "http://cloud:8000"
  apikey = "k2"
  plugins = "/p/three"
}
)"},
};

// Holds the one expected result for every sample. The port is compared as text, so a bare 8080 or
// 3306 in a file has to come out as a string. A failed ASSERT here returns from this helper only;
// the calling test carries on.
void ExpectSettings(const config& cfg, const std::string& ext) {
  SCOPED_TRACE(ext);
  EXPECT_EQ(cfg.PortSrv, "8080");
  EXPECT_EQ(cfg.MySql.Host, "127.0.0.1");
  EXPECT_EQ(cfg.MySql.Port, "3306");
  EXPECT_EQ(cfg.MySql.User, "zurt");
  // The password contains a #, which starts a comment in several of these formats, so losing the
  // quotes or cutting the value at the # would show here.
  EXPECT_EQ(cfg.MySql.Pswd, "s3cr#t");
  // Must stay an ASSERT: the lines below index entries 0 and 1.
  ASSERT_EQ(cfg.CIAS.size(), 2u);
  EXPECT_EQ(cfg.CIAS[0].Name, "abc010101aaa_1");
  EXPECT_EQ(cfg.CIAS[0].DirDBF, "/dbf/a");
  EXPECT_EQ(cfg.CIAS[0].ApiHost, "http://cloud:8000");
  EXPECT_EQ(cfg.CIAS[0].ApiKey, "k1");
  // JSON, TOML, YAML and HCL give a real list; ini, properties and env give "/p/one,/p/two", which
  // has to be split at the comma.
  EXPECT_EQ(cfg.CIAS[0].Plugins, (std::vector<std::string>{"/p/one", "/p/two"}));
  EXPECT_TRUE(cfg.CIAS[0].RiruZazeConcentradora);
  // The second entry gives a single text instead of a list, and it must decode to a list of one.
  EXPECT_EQ(cfg.CIAS[1].Plugins, (std::vector<std::string>{"/p/three"}));
  // The second entry leaves the flag out, so this checks that absence reads as false.
  EXPECT_FALSE(cfg.CIAS[1].RiruZazeConcentradora);
}

// Runs the two steps a file goes through, opening the store and then decoding its whole tree, and
// passes a failure of either one back through the same Result.
Result<config> Load(const fs::path& dir) {
  auto store = ConfigStore::Open(dir.string());
  if (!store.ok()) return store.error();
  return DecodeConfig((*store)->All());
}

TEST(ConfigFormats, EveryFormatReadsTheSameSettingsAndRoundTrips) {
  for (const auto& c : kSameSettings) {
    test::TempDir dir;
    test::WriteFile(dir.path() / ("config." + c.ext), c.text);
    auto cfg = Load(dir.path());
    ASSERT_TRUE(cfg.ok()) << c.ext << ": " << cfg.error().message();
    ExpectSettings(*cfg, c.ext);

    // Written back and read again: nothing lost, top-level keys in lower case.
    auto store = ConfigStore::Open(dir.path().string());
    ASSERT_TRUE(store.ok());
    // No Set comes before this Write, so the tree just read goes back to the same file in its own
    // format, and any difference comes from reading or rendering.
    ASSERT_TRUE((*store)->Write().ok()) << c.ext;
    std::string written = test::ReadFile(dir.path() / ("config." + c.ext));
    // Only the JSON and YAML samples spell the key this way, so those two are where a key written
    // back unchanged would be caught.
    EXPECT_EQ(written.find("PortSrv"), std::string::npos) << c.ext << "\n" << written;
    auto again = Load(dir.path());
    ASSERT_TRUE(again.ok()) << c.ext << ": " << again.error().message() << "\n" << written;
    ExpectSettings(*again, c.ext + " rewritten");
  }
}

// Lengths 0 and 1 are where a list is easily lost: an empty one may leave no key behind, and a
// block that appears once can look like a plain record. Extensions come from ConfigExtensions(),
// so a format added there is covered here too.
TEST(ConfigFormats, ListOfOneAndEmptyListStayListsInEveryFormat) {
  for (const auto& ext : ConfigExtensions()) {
    for (int n : {0, 1}) {
      test::TempDir dir;
      ConfigTree tree = {{"portsrv", "1"}, {"cias", ConfigTree::array()}};
      if (n == 1) tree["cias"].push_back({{"name", "x_1"}, {"apikey", "k"}, {"plugins", ConfigTree::array()}});
      auto text = RenderConfig(ext, tree);
      ASSERT_TRUE(text.ok()) << ext;
      test::WriteFile(dir.path() / ("config." + ext), *text);
      auto store = ConfigStore::Open(dir.path().string());
      ASSERT_TRUE(store.ok()) << ext << ": " << store.error().message() << "\n" << *text;
      // Asked for in capitals although the tree was built with "cias": lookup ignores the case of
      // the key.
      ConfigTree cias = (*store)->Get("CIAS");
      ASSERT_TRUE(cias.is_array()) << ext << " n=" << n << "\n" << *text;
      EXPECT_EQ(cias.size(), static_cast<size_t>(n)) << ext;
    }
  }
}

TEST(ConfigStoreFiles, SearchOrderAndMissingFile) {
  test::TempDir dir;
  // The content is valid JSON, so only the missing extension can be the reason for the refusal.
  test::WriteFile(dir.path() / "config", "{\"portsrv\": \"1\"}");
  auto none = ConfigStore::Open(dir.path().string());
  ASSERT_FALSE(none.ok()) << "a file without extension is not a configuration";

  // Each file carries its own portsrv, so the value read back tells which one was chosen: 3 means
  // config.json won over config.yaml.
  test::WriteFile(dir.path() / "config.yaml", "portsrv: 2\n");
  test::WriteFile(dir.path() / "config.json", "{\"portsrv\": \"3\"}");
  auto store = ConfigStore::Open(dir.path().string());
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->Path(), (dir.path() / "config.json").string());
  EXPECT_EQ((*store)->Get("PORTSRV"), "3");
}

// A file that does not read is named with the line and column where it
// stops reading, in every format.
TEST(ConfigStoreFiles, BadFilesAreErrorsNamingFileLineAndColumn) {
  struct Case {
    std::string ext, text, where;
  };
  for (const Case& c : std::vector<Case>{
           {"json", "{\n  \"portsrv\": \"1\",\n  \"mysql\": {\"host\" \"x\"}\n}\n", "linea 3, columna 22: "},
           {"toml", "portsrv = \"1\"\n[[x\n", "linea 2, columna 4: "},
           {"yaml", "portsrv: 1\nmysql: [b\n", "linea 3, columna 1: "},
           {"hcl", "portsrv = \"1\"\nmysql { host = }\n", "linea 2, columna 16: "},
           {"ini", "portsrv=1\n[mysql\nhost=1", "linea 2, columna 1: "},
           {"properties", "portsrv=1\njust words", "linea 2, columna 1: "}}) {
    test::TempDir dir;
    const fs::path file = dir.path() / ("config." + c.ext);
    test::WriteFile(file, c.text);
    auto store = ConfigStore::Open(dir.path().string());
    ASSERT_FALSE(store.ok()) << c.ext;
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever the
    // parser adds after the position is left free.
    EXPECT_EQ(store.error().message().rfind(file.string() + ": formato " + c.ext + " no valido: " + c.where, 0), 0u)
        << store.error().message();
  }
  // A shape the decoder cannot take is an error too.
  auto cfg = DecodeConfig(ConfigTree::parse(R"({"mysql": "oops"})"));
  // The text is valid JSON and parses; it is the decoder that must refuse a string where the mysql
  // record belongs.
  EXPECT_FALSE(cfg.ok());
}

TEST(ConfigStoreFiles, RewriteIsAtomicLeavesTheFilePrivateAndKeepsListEntryKeys) {
  test::TempDir dir;
  fs::path file = dir.path() / "config.json";
  test::WriteFile(file, R"({"PortSrv": "8080", "Extra": {"Keep": 1},
    "cias": [{"Name": "a_1", "ApiKey": "k1"}]})");
  ::chmod(file.c_str(), 0640);
  auto store = ConfigStore::Open(dir.path().string());
  ASSERT_TRUE(store.ok());
  ConfigTree cias = (*store)->Get("cias");
  // `cias` is a local value, so the new entry reaches the store only through the Set that follows.
  cias.push_back({{"name", "b_2"}, {"apikey", "k2"}});
  (*store)->Set("CIAS", cias);
  ASSERT_TRUE((*store)->Write().ok());

  // Parsed directly rather than through the store, whose lookup ignores case and would hide how
  // the keys are really spelled in the file.
  auto written = ConfigTree::parse(test::ReadFile(file));
  EXPECT_EQ(written["portsrv"], "8080");
  // Lower-casing reaches into nested records, and a key the decoder has no use for survives with
  // its number intact.
  EXPECT_EQ(written["extra"]["keep"], 1);
  ASSERT_EQ(written["cias"].size(), 2u);
  EXPECT_TRUE(written["cias"][0].contains("ApiKey")) << "entries read from the file keep their keys";
  EXPECT_TRUE(written["cias"][1].contains("apikey"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file was set to 0640 before the rewrite, so 0600 shows that the old mode is not carried
  // over. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the MySQL password: the owner's only";
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temp file left beside the configuration";
}

TEST(ConfigStoreFiles, JsonRewriteEscapesMarkup) {
  test::TempDir dir;
  fs::path file = dir.path() / "config.json";
  // Must stay equal to the apihost inside the JSON text below, since the last check compares
  // against it.
  const std::string apihost = "http://h/?a=1&b=<2>";
  test::WriteFile(file,
                  R"({"portsrv": "1", "cias": [{"name": "a_1", "apikey": "k", "apihost": "http://h/?a=1&b=<2>"}]})");
  auto store = ConfigStore::Open(dir.path().string());
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->Write().ok());

  const std::string written = test::ReadFile(file);
  // Searches the whole file, so a raw markup character in any key or value fails, not just one in
  // apihost.
  EXPECT_EQ(written.find_first_of("<>&"), std::string::npos) << written;
  EXPECT_NE(written.find("\\u0026b=\\u003c2\\u003e"), std::string::npos) << written;
  auto again = ConfigStore::Open(dir.path().string());
  ASSERT_TRUE(again.ok());
  // Reading turns the escapes back into the original characters, so only the spelling in the file
  // changes, not the setting.
  EXPECT_EQ((*again)->Get("cias")[0]["apihost"], apihost);
}

}  // namespace
}  // namespace zurt
