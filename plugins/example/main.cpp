// zurtsync-plugin-example: an event plug-in built on the SDK, meant as a
// starting point for plug-in authors and as a tool to rehearse vetoes.
//
// Every call it receives is appended as one line to plugin-ejemplo.log in the
// location's DBF directory (its one argument). Events whose type is listed
// in plugin-ejemplo-vetos.txt there (one type per line, read again at every
// call) are vetoed by all four hooks with a message naming the type. The
// MySQL password it is given is never written anywhere.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "plugin-interface/event_plugin.h"
#include "plugin-interface/serve.h"
#include "utils/clock.h"

namespace {

using zurt::ConfigMYSQL;
using zurt::EventPluginArgs;
using zurt::Result;

class ExamplePlugin : public zurt::EventPlugin {
 public:
  explicit ExamplePlugin(std::filesystem::path dir) : dir_(std::move(dir)) {}

  Result<std::string> PostEventoActivex(const EventPluginArgs& a) override { return Hook("PostEventoActivex", a); }
  Result<std::string> PostEventoMySql(const EventPluginArgs& a) override { return Hook("PostEventoMySql", a); }
  Result<std::string> PreEventoActivex(const EventPluginArgs& a) override { return Hook("PreEventoActivex", a); }
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override { return Hook("PreEventoMySql", a); }

  Result<std::string> SetConfigActivex(const std::string& dirDBF) override {
    Note("SetConfigActivex " + dirDBF);
    return std::string("OK");
  }

  Result<std::string> SetConfigMySQL(const ConfigMYSQL& c) override {
    Note("SetConfigMySQL " + c.User + "@" + c.Host + ":" + c.Port + "/" + c.Name);
    return std::string("OK");
  }

 private:
  Result<std::string> Hook(const std::string& op, const EventPluginArgs& a) {
    Note(op + " " + a.TipoProcesamiento + " " + a.TipoEvento + " " + std::to_string(a.Evento.size()) + " bytes");
    if (Vetoed(a.TipoEvento)) return zurt::Fail("plugin de ejemplo: eventos de tipo " + a.TipoEvento + " vetados");
    return std::string("OK");
  }

  bool Vetoed(const std::string& type) const {
    std::ifstream list(dir_ / "plugin-ejemplo-vetos.txt");
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line == type) return true;
    }
    return false;
  }

  // Calls arrive concurrently; one line per call, never mixed.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    std::ofstream log(dir_ / "plugin-ejemplo.log", std::ios::app | std::ios::binary);
    log << zurt::NowRFC3339() << " " << what << "\n";
  }

  std::filesystem::path dir_;
  std::mutex mu_;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  return zurt::Serve(std::make_shared<ExamplePlugin>(dir));
}
