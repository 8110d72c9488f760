// A plug-in for the tests, built on the SDK. Its argument is its DBF
// directory; the file "modo" there picks how it starts:
//   (absent)      serve normally
//   exit          end with status 7 before the handshake
//   silent        never write the handshake (sleeps 60 s)
//   badversion    answer a handshake of protocol version 3
//   garbage       answer a line that is not a handshake
//   rejectconfig  serve, but SetConfigMySQL fails with "config rechazada"
//   stubborn      serve, and keep running after the host goes away
// Every call is appended to calls.log there as "NAME METHOD DETAIL", NAME
// being the file name the program was started under. Hooks act on
// TipoEvento: "echo" replies with Evento; "fail" fails with Evento as the
// message; "print" writes to standard output and replies "printed"; "die"
// ends the process with status 3; "sleep" waits Evento milliseconds;
// "barrier" waits until Evento calls have arrived (5 s at most) and replies
// the number of calls that overlapped. A file "hold" there with lines
// "METHOD REF" makes that hook, called for the event whose ref is REF, add
// the line to the file "held" and not answer for two minutes (the host is
// killed meanwhile). A file "pause" with such lines makes that hook add the
// line to the file "paused" and wait until a file "resume" exists there
// (a minute at most) before it answers as usual; a file "fail" with such
// lines makes that hook fail with "fallo pedido REF" while the line is there.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "plugin-interface/event_plugin.h"
#include "plugin-interface/serve.h"

namespace {

using namespace std::chrono_literals;
using zurt::ConfigMYSQL;
using zurt::EventPluginArgs;
using zurt::Result;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FakePlugin : public zurt::EventPlugin {
 public:
  FakePlugin(std::string name, std::filesystem::path dir, std::string mode)
      : name_(std::move(name)), dir_(std::move(dir)), mode_(std::move(mode)) {}

  Result<std::string> PostEventoActivex(const EventPluginArgs& a) override { return Hook("PostEventoActivex", a); }
  Result<std::string> PostEventoMySql(const EventPluginArgs& a) override { return Hook("PostEventoMySql", a); }
  Result<std::string> PreEventoActivex(const EventPluginArgs& a) override { return Hook("PreEventoActivex", a); }
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override { return Hook("PreEventoMySql", a); }

  Result<std::string> SetConfigActivex(const std::string& dir) override {
    Record("SetConfigActivex " + dir);
    std::cout << "configurado " << dir << std::endl;  // must reach the host's log, not the channel
    return std::string("activex ok");
  }

  Result<std::string> SetConfigMySQL(const ConfigMYSQL& c) override {
    Record("SetConfigMySQL " + c.User + " " + c.Pswd + " " + c.Host + " " + c.Port + " " + c.Name);
    if (mode_ == "rejectconfig") return zurt::Fail("config rechazada");
    return std::string("mysql ok");
  }

 private:
  // The line "OP REF" of the file `list` that names this hook and event, or "".
  std::string Listed(const char* list, const std::string& op, const EventPluginArgs& a) {
    std::istringstream lines(ReadAll(dir_ / list));
    for (std::string line; std::getline(lines, line);) {
      const size_t blank = line.find(' ');
      if (blank != std::string::npos && line.substr(0, blank) == op &&
          a.Evento.find("ref=\"" + line.substr(blank + 1) + "\"") != std::string::npos)
        return line;
    }
    return "";
  }

  Result<std::string> Hook(const std::string& op, const EventPluginArgs& a) {
    Record(op + " " + a.TipoProcesamiento + " " + a.TipoEvento);
    if (const std::string hold = Listed("hold", op, a); !hold.empty()) {
      Record("held " + hold);
      std::ofstream(dir_ / "held", std::ios::app) << hold << "\n";
      std::this_thread::sleep_for(120s);
    }
    if (const std::string pause = Listed("pause", op, a); !pause.empty()) {
      std::ofstream(dir_ / "paused", std::ios::app) << pause << "\n";
      for (int i = 0; i < 600 && !std::filesystem::exists(dir_ / "resume"); ++i) std::this_thread::sleep_for(100ms);
    }
    if (const std::string fail = Listed("fail", op, a); !fail.empty())
      return zurt::Fail("fallo pedido " + fail.substr(fail.find(' ') + 1));
    const std::string& t = a.TipoEvento;
    if (t == "echo") return a.Evento;
    if (t == "fail") return zurt::Fail(a.Evento);
    if (t == "print") {
      std::cout << "texto suelto en stdout" << std::endl;
      std::printf("y con printf\n");
      std::fflush(stdout);
      return std::string("printed");
    }
    if (t == "die") std::_Exit(3);
    if (t == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(a.Evento)));
      return std::string("slept");
    }
    if (t == "barrier") {
      std::unique_lock<std::mutex> lock(mu_);
      ++arrived_;
      cv_.notify_all();
      int want = std::stoi(a.Evento);
      if (!cv_.wait_for(lock, 5s, [&] { return arrived_ >= want; }))
        return zurt::Fail("solo llegaron " + std::to_string(arrived_) + " llamadas");
      return std::to_string(arrived_);
    }
    return std::string("OK");
  }

  void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::ofstream(dir_ / "calls.log", std::ios::app) << name_ << " " << line << "\n";
  }

  std::string name_;
  std::filesystem::path dir_;
  std::string mode_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::string mode = ReadAll(dir / "modo");
  while (!mode.empty() && std::isspace(static_cast<unsigned char>(mode.back()))) mode.pop_back();
  if (mode == "exit") return 7;
  if (mode == "silent") {
    std::this_thread::sleep_for(60s);
    return 0;
  }
  if (mode == "badversion" || mode == "garbage") {
    std::cout << (mode == "badversion" ? "1|3|stdio|-|jsonrpc" : "hola") << std::endl;
    std::this_thread::sleep_for(60s);
    return 0;
  }
  std::string name = std::filesystem::path(argv[0]).filename().string();
  int rc = zurt::Serve(std::make_shared<FakePlugin>(name, dir, mode));
  if (mode == "stubborn") std::this_thread::sleep_for(60s);
  return rc;
}
