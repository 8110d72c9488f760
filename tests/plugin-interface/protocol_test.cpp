// The pieces of the protocol that need no process: base64 and the answers
// of the plug-in side to well- and ill-formed requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin-interface/base64.h"
#include "plugin-interface/protocol.h"
#include "plugin-interface/rpc_server.h"

namespace zurt {
namespace {

using nlohmann::json;

// Checks Base64, the handshake line and the request handling of the plug-in side within one
// process, with no pipes or children. The server tests hand one request line at a time to
// HandleLine and look at two things: the JSON answer, and what reached the Recorder behind the
// server. Results travel as Base64 while error messages travel as plain text, so the tests decode
// only the former.
TEST(Base64, KnownVectorsAndAllByteValues) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The three cuts leave 256, 255 and 254 bytes. Divided by 3 these leave remainders of 1, 0 and
  // 2, so the round trip meets two, none and one padding characters.
  for (size_t cut = 0; cut < 3; ++cut) {
    std::string part = all.substr(cut);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), part);
  }
}

TEST(Base64, RejectsMalformedText) {
  // The texts cover a wrong length, too much padding, a character outside the alphabet, two padded
  // texts joined together, and padding at the start or in the middle. Each must be refused as a
  // whole, with no partly decoded result.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zm8=", "=Zm8", "Zm=v"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(Handshake, AcceptsOursAndRejectsOthers) {
  EXPECT_TRUE(CheckHandshakeLine(kPluginHandshakeLine).ok());
  // Each of the first three lines has one unsupported property, in version, transport or encoding,
  // and the message must name that value. The last does not have the shape of a handshake and is
  // quoted back.
  const std::pair<const char*, const char*> bad[] = {
      {"1|3|stdio|-|jsonrpc", "version de protocolo del plugin incompatible: el plugin usa 3, se esperaba 2"},
      {"1|2|tcp|127.0.0.1:1|jsonrpc", "transporte del plugin no soportado: tcp"},
      {"1|2|stdio|-|grpc", "codificacion del plugin no soportada: grpc"},
      {"hola", "saludo del plugin no reconocido: \"hola\""},
  };
  for (auto& [line, message] : bad) EXPECT_EQ(CheckHandshakeLine(line).message(), message);
}

// Records what reached it; fails SetConfigActivex.
class Recorder : public EventPlugin {
 public:
  // Holds the arguments of the latest hook only, since each call overwrites it.
  EventPluginArgs last;
  ConfigMYSQL config;
  // Each hook replies with a different word, so a request routed to the wrong operation shows in
  // the answer.
  Result<std::string> PostEventoActivex(const EventPluginArgs& a) override { return Keep(a, "post-activex"); }
  Result<std::string> PostEventoMySql(const EventPluginArgs& a) override { return Keep(a, "post-mysql"); }
  Result<std::string> PreEventoActivex(const EventPluginArgs& a) override { return Keep(a, "pre-activex"); }
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override { return Keep(a, "pre-mysql"); }
  // This operation fails on purpose, to give the server an implementation error to pass on. The
  // directory in the message shows that the parameter arrived.
  Result<std::string> SetConfigActivex(const std::string& d) override { return Fail("sin directorio " + d); }
  Result<std::string> SetConfigMySQL(const ConfigMYSQL& c) override {
    config = c;
    return std::string("cfg");
  }

 private:
  Result<std::string> Keep(const EventPluginArgs& a, const char* which) {
    last = a;
    return std::string(which);
  }
};

json Answer(const EventPluginRPCServer& server, const json& request) {
  // Dumping without indentation gives a single line, the form in which requests arrive. If the
  // server gives no answer, the caller gets a null JSON value.
  std::optional<std::string> line = server.HandleLine(request.dump());
  return line ? json::parse(*line) : json();
}

TEST(RPCServer, RoutesEachMethodToItsOperation) {
  auto impl = std::make_shared<Recorder>();
  EventPluginRPCServer server(impl);
  // Only Evento is encoded, as it may hold arbitrary bytes. The other two fields are sent as plain
  // text.
  json args = {{"TipoProcesamiento", "remoto"}, {"TipoEvento", "FAC"}, {"Evento", Base64Encode("<event/>")}};
  const std::pair<std::string_view, const char*> hooks[] = {{kMethodPreEventoMySql, "pre-mysql"},
                                                            {kMethodPreEventoActivex, "pre-activex"},
                                                            {kMethodPostEventoMySql, "post-mysql"},
                                                            {kMethodPostEventoActivex, "post-activex"}};
  for (auto& [method, reply] : hooks) {
    json r = Answer(server, {{"jsonrpc", "2.0"}, {"id", 4}, {"method", method}, {"params", args}});
    EXPECT_EQ(r["id"], 4);
    EXPECT_EQ(Base64Decode(r["result"].get<std::string>()), reply) << method;
  }
  EXPECT_EQ(impl->last.TipoProcesamiento, "remoto");
  // The implementation sees the decoded event, so the server must undo the Base64 before the call.
  EXPECT_EQ(impl->last.Evento, "<event/>");

  // Keys match without regard to case; unknown keys are ignored.
  json cfg = {{"user", "u"}, {"PSWD", "p"}, {"Host", "h"}, {"port", "3306"}, {"Name", "cia1"}, {"extra", 1}};
  json r = Answer(server, {{"jsonrpc", "2.0"}, {"id", 5}, {"method", kMethodSetConfigMySQL}, {"params", cfg}});
  EXPECT_EQ(Base64Decode(r["result"].get<std::string>()), "cfg");
  // Joining the five fields checks them in one go: "u", "p", "h", "3306" and "cia1". A missing or
  // swapped value changes the text.
  EXPECT_EQ(impl->config.User + impl->config.Pswd + impl->config.Host + impl->config.Port + impl->config.Name,
            "uph3306cia1");

  // This method takes a bare string as its params, not an object with named fields.
  r = Answer(server, {{"jsonrpc", "2.0"}, {"id", 6}, {"method", kMethodSetConfigActivex}, {"params", "C:\\dbf"}});
  EXPECT_EQ(r["error"]["code"], kPluginErrorCode);
  EXPECT_EQ(r["error"]["message"], "sin directorio C:\\dbf");
  // An answer carries either an error or a result. The test uses contains because r["result"]
  // would add the key to r if it were absent.
  EXPECT_FALSE(r.contains("result"));
}

TEST(RPCServer, AnswersRequestsItCannotServe) {
  EventPluginRPCServer server(std::make_shared<Recorder>());
  struct Case {
    std::string line;
    int code;
  };
  // The codes are those of JSON-RPC: text that does not parse, a request without a method, an
  // unknown method, and three kinds of bad params. Those three are a list where named fields are
  // needed, an event that is not Base64, and an object where a string is expected.
  const Case cases[] = {
      {"{not json", -32700},
      {R"({"jsonrpc":"2.0","id":1})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"Plugin.Nada","params":{}})", -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"Plugin.PreEventoMySql","params":["a","b"]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"Plugin.PreEventoMySql","params":{"Evento":"no base64"}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"Plugin.SetConfigActivex","params":{"dir":"x"}})", -32602},
  };
  for (const Case& c : cases) {
    std::optional<std::string> answer = server.HandleLine(c.line);
    // Even the line that is not JSON must get an answer, although no id can be read from it.
    ASSERT_TRUE(answer) << c.line;
    EXPECT_EQ(json::parse(*answer)["error"]["code"], c.code) << c.line;
  }
  // A notification is served but never answered.
  EXPECT_FALSE(server.HandleLine(R"({"jsonrpc":"2.0","method":"Plugin.PreEventoMySql","params":{}})"));
}

}  // namespace
}  // namespace zurt
