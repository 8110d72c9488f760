// The plug-in host and the SDK talking over real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "plugin-interface/line_reader.h"
#include "plugin-interface/rpc_client.h"
#include "plugin_fixture.h"

namespace zurt::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Exercises both ends of the plug-in protocol over pipes to real processes. Most tests connect a
// PluginHost to the fake plug-in, wrap it in an EventPluginRPCClient and let the event type given
// to Args choose what the plug-in does, with the event text as its parameter. Tests that need the
// raw channel, the standard error or the exit status start the plug-in by hand instead and act as
// the host themselves. Each test has its own directory, so modes and call logs do not mix.
EventPluginArgs Args(std::string tipoEvento, std::string evento = "") {
  return {"local", std::move(tipoEvento), std::move(evento)};
}

TEST(PluginHost, HandshakeAcceptedAndHookArgumentsArrive) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  EXPECT_GT(plugin.client->Pid(), 0);
  Result<std::string> r = plugin.PreEventoActivex({"remoto", "FACTURA", "<event/>"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "OK");
  Result<std::string> cfg = plugin.SetConfigMySQL({"usr", "secreto", "db.local", "3307", "cia7"});
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(*cfg, "mysql ok");
  // There is no SetConfigActivex line because ConnectFake only connects. Configuration is sent
  // when the caller asks for it.
  EXPECT_EQ(ReadFile(dir->path() / "calls.log"),
            "fake_plugin PreEventoActivex remoto FACTURA\n"
            "fake_plugin SetConfigMySQL usr secreto db.local 3307 cia7\n");
}

TEST(PluginHost, ConnectFailsWithTheReason) {
  struct Case {
    std::string mode;
    std::string message;
  };
  const Case cases[] = {
      {"badversion", "version de protocolo del plugin incompatible: el plugin usa 3, se esperaba 2"},
      {"garbage", "saludo del plugin no reconocido: \"hola\""},
      {"exit", "termino antes del saludo (codigo de salida 7)"},
      {"silent", "no completo el saludo en 300ms"},
  };
  for (const Case& c : cases) {
    auto dir = FakeDir(c.mode);
    PluginHost host(PluginCommand{FakePluginPath().string(), {dir->path().string()}});
    // The short limit is there for the silent mode, whose plug-in would otherwise hold the test
    // for as long as the default allows.
    Error e = host.Connect(300ms);
    ASSERT_FALSE(e.ok()) << c.mode;
    EXPECT_NE(e.message().find(c.message), std::string::npos) << c.mode << ": " << e.message();
    // The connection is unusable afterwards.
    EXPECT_FALSE(host.Call("Plugin.PreEventoMySql", nlohmann::json::object()).ok());
  }
}

TEST(PluginHost, MissingProgramFailsToConnect) {
  auto dir = FakeDir();
  PluginHost host(PluginCommand{(dir->path() / "no-existe").string(), {}});
  Error e = host.Connect();
  ASSERT_FALSE(e.ok());
  // The message must name the program, so that whoever reads it knows which path to correct.
  EXPECT_NE(e.message().find("no-existe"), std::string::npos) << e.message();
}

// Runs the fake plug-in by hand, with the cookie we choose.
std::unique_ptr<ChildProcess> StartFakeDirectly(const TempDir& dir, const std::string& cookie) {
  ProcessSpec spec;
  spec.program = FakePluginPath().string();
  spec.args = {dir.path().string()};
  // These variables stand in for what the host sets: the SDK serves only if the cookie is right,
  // and the tests pass "ZSP" for a good one and "XYZ" for a bad one.
  spec.extraEnv = {{"EVENT_PLUGIN", cookie}, {"PLUGIN_PROTOCOL_VERSIONS", "2"}};
  // With all three streams piped, a test can close the input, read the channel and read the error
  // text separately.
  spec.in = spec.out = spec.err = Stdio::Pipe;
  auto child = StartProcess(spec);
  EXPECT_TRUE(child.ok());
  // The child sits inside a Result and a unique_ptr cannot be copied, so it has to be moved out.
  return std::move(*child);
}

TEST(PluginSdk, WrongCookieEndsWithStatusOneAndSaysWhy) {
  auto dir = FakeDir();
  auto child = StartFakeDirectly(*dir, "XYZ");
  // Closing the input at once means that a plug-in which wrongly began to serve would meet end of
  // input instead of leaving the reads below waiting.
  child->Stdin()->Close();
  LineReader out(child->Stdout()), err(child->Stderr());
  EXPECT_FALSE(out.Next().has_value());  // nothing on the channel
  std::optional<std::string> why = err.Next();
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("lo inicia zurtsync"), std::string::npos) << *why;
  EXPECT_EQ(child->Wait().value(), 1);
}

TEST(PluginSdk, ExitsWhenItsInputCloses) {
  auto dir = FakeDir();
  auto child = StartFakeDirectly(*dir, "ZSP");
  LineReader out(child->Stdout());
  // Reading the handshake first shows that the plug-in was already serving, so the exit that
  // follows is due to the closed input and not to a failed start.
  EXPECT_EQ(out.Next(), "1|2|stdio|-|jsonrpc");
  child->Stdin()->Close();
  EXPECT_EQ(child->Wait().value(), 0);
}

TEST(PluginHost, ErrorMessageCrossesExactly) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  // The empty message must still arrive as a failure, so success cannot be judged by whether there
  // is text. The last one holds a line break, quotes and a backslash, which would break a protocol
  // of one JSON message per line if they were not escaped.
  const std::string messages[] = {"veto", "", "tipo \"FAC\" vetado\ncon salto de línea y ñ \\ <&>"};
  for (const std::string& m : messages) {
    Result<std::string> r = plugin.PostEventoMySql(Args("fail", m));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), m);
  }
}

TEST(PluginHost, BytesCrossBothWaysUnchanged) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  std::string all;
  // Two rounds give 512 bytes with every byte value, including zero, line breaks and sequences
  // that are not valid UTF-8.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The third payload looks like a protocol line of its own and must not be taken for one. The
  // last grows to 266668 characters in Base64, more than a Linux pipe holds by default, so it has
  // to cross in several pieces.
  for (std::string payload : {all, std::string(), std::string("\n\r\n{\"id\":1}\n"), std::string(200000, '\xff')}) {
    Result<std::string> r = plugin.PostEventoActivex(Args("echo", payload));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, payload);
  }
}

TEST(PluginHost, ConcurrentCallsAreServedTogetherAndMatchedById) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  constexpr int kCalls = 32;
  // Both vectors get their full size here and each thread writes only its own element, so no lock
  // is needed. A call that never ran would show up as "no llamada".
  std::vector<Result<std::string>> barrier(kCalls, Fail("no llamada")), echo(kCalls, Fail("no llamada"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // Every barrier call waits in the plug-in until all 32 have arrived, so
    // they only succeed if the host sends and the plug-in serves them at once.
    threads.emplace_back([&, i] { barrier[i] = plugin.PreEventoMySql(Args("barrier", std::to_string(kCalls))); });
    // The echo calls mix with the waiting barrier calls and carry their index. If answers were
    // matched by order of arrival instead of id, call 5 could get something other than "carga 5".
    threads.emplace_back([&, i] { echo[i] = plugin.PreEventoMySql(Args("echo", "carga " + std::to_string(i))); });
  }
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(barrier[i].ok()) << barrier[i].error().message();
    EXPECT_GE(std::stoi(*barrier[i]), kCalls);
    ASSERT_TRUE(echo[i].ok()) << echo[i].error().message();
    EXPECT_EQ(*echo[i], "carga " + std::to_string(i));
  }
}

TEST(PluginSdk, PrintsOfPluginCodeGoToStandardErrorNotTheChannel) {
  auto dir = FakeDir();
  auto child = StartFakeDirectly(*dir, "ZSP");
  LineReader out(child->Stdout()), err(child->Stderr());
  EXPECT_EQ(out.Next(), "1|2|stdio|-|jsonrpc");
  ASSERT_TRUE(
      child->Stdin()
          ->WriteAll(R"({"jsonrpc":"2.0","id":9,"method":"Plugin.PreEventoMySql","params":{"TipoEvento":"print"}})"
                     "\n")
          .ok());
  // The next line on the channel must be the answer itself. Had either print gone to the channel,
  // it would have been read here instead.
  std::optional<std::string> answer = out.Next();
  ASSERT_TRUE(answer);
  nlohmann::json response = nlohmann::json::parse(*answer, nullptr, false);
  EXPECT_EQ(response["id"], 9) << *answer;
  EXPECT_EQ(response["result"], "cHJpbnRlZA==") << *answer;  // "printed"
  child->Stdin()->Close();                                   // the plug-in ends, so reading its stderr cannot hang
  std::string printed;
  while (std::optional<std::string> line = err.Next()) printed += *line + "\n";
  // Both ways of printing are covered, the C++ stream and C's printf, so the redirection has to
  // work below the level of std::cout.
  EXPECT_EQ(printed, "texto suelto en stdout\ny con printf\n");
  EXPECT_EQ(child->Wait().value(), 0);
}

TEST(PluginHost, DeadPluginFailsPendingAndLaterCalls) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  Result<std::string> pending = Fail("");
  // Left alone, this call would take 30 s. It has to fail as soon as the process dies, though the
  // request that killed it was another one.
  std::thread slow([&] { pending = plugin.PreEventoMySql(Args("sleep", "30000")); });
  std::this_thread::sleep_for(100ms);  // let the slow call reach the plug-in
  Result<std::string> dying = plugin.PreEventoMySql(Args("die"));
  // The join makes pending readable, and it returns only once the host has given up on the slow
  // call.
  slow.join();
  ASSERT_FALSE(dying.ok());
  ASSERT_FALSE(pending.ok());
  EXPECT_NE(dying.error().message().find("termino (codigo de salida 3)"), std::string::npos) << dying.error().message();
  for (int i = 0; i < 3; ++i) {
    Result<std::string> later = plugin.PostEventoMySql(Args("echo", "x"));
    ASSERT_FALSE(later.ok());
    // The host must keep the first reason, exit status included, and give it for later calls too,
    // not a vaguer one about a closed pipe.
    EXPECT_EQ(later.error().message(), dying.error().message());
  }
}

TEST(PluginHost, KillEndsTheProcessAndLaterCalls) {
  auto dir = FakeDir();
  EventPluginRPCClient plugin(ConnectFake(*dir));
  plugin.client->Kill();
  Result<std::string> r = plugin.PreEventoMySql(Args("echo", "x"));
  ASSERT_FALSE(r.ok());
  // An end caused by the host has its own wording, unlike the "termino" of a plug-in that died by
  // itself.
  EXPECT_NE(r.error().message().find("fue detenido"), std::string::npos);
  // The pid must still be available after Kill, since it is read here once the process has been
  // stopped.
  EXPECT_TRUE(ProcessGone(plugin.client->Pid()));
}

TEST(PluginHost, PluginWrittenInPython) {
  auto dir = FakeDir();
  std::filesystem::path script = dir->path() / "plugin.py";
  std::filesystem::copy_file(SourceDir() / "tests/plugin-interface/python_plugin.py", script);
  // The script is started directly as a program, so the copy needs execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  EventPluginRPCClient plugin(std::make_shared<PluginHost>(PluginCommand{script.string(), {dir->path().string()}}));
  Error e = plugin.client->Connect();
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(plugin.SetConfigActivex(dir->path().string()).value(), "python ok");
  // The s suffix keeps the length of the literal. Without it the string would end at the leading
  // zero byte and be empty.
  std::string binary = "\x00\x01\xfe\xff<event tipo=\"á\"/>"s;
  EXPECT_EQ(plugin.PreEventoMySql(Args("echo", binary)).value(), binary);
  Result<std::string> vetoed = plugin.PostEventoMySql(Args("fail", "rechazado por python"));
  ASSERT_FALSE(vetoed.ok());
  EXPECT_EQ(vetoed.error().message(), "rechazado por python");
}

}  // namespace
}  // namespace zurt::test
