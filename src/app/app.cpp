// The worker's start-up: the configuration, then every configured location,
// one at a time, each retried every ten seconds for one minute. A location
// whose database another installation owns is not a passing failure: it is
// left out, and the others start.
#include "app/app.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/installation_id.h"
#include "store/database_owner.h"
#include "store/server_durability.h"
#include "utils/db_mysql.h"
#include "utils/log.h"

namespace zurt {

const char* ServiceName(ProcessRole role) {
  switch (role) {
    case ProcessRole::HttpWorker:
      return "zurtsync-http";
    case ProcessRole::Engine:
      return "zurtsync-eventos";
    case ProcessRole::Supervisor:
      break;
  }
  return "zurtsync";
}
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long one CIA may keep failing before the start-up gives up, and the
// pause between its attempts.
constexpr auto kStartLimit = 60s;
constexpr int kRetryPauseSeconds = 10;

// "\rEsperando N segundos" before each second of the pause, N being the
// seconds left after it (9 down to 0), on one console line.
void countdown() {
  for (int left = kRetryPauseSeconds - 1; left >= 0; --left) {
    std::printf("\rEsperando %d segundos", left);
    std::fflush(stdout);
    std::this_thread::sleep_for(1s);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

// --- start-up ---

App::App() {
  EnsureLogDir();
  // The status files live in ./status; rwx for the owner so the directory
  // can be entered and written, read and enter for the others.
  std::error_code ec;
  if (!fs::exists("status", ec) && !ec) {
    if (fs::create_directory("status", ec))
      fs::permissions("status", fs::perms(0755), fs::perm_options::replace, ec);
  }
}

Error App::OpenConfig() {
  auto store = ConfigStore::Open(".", "config");
  if (!store.ok()) return CtlError(store.error());
  vip_ = std::move(*store);
  if (Error err = reloadConfig(); !err.ok()) return err;
  Result<std::string> id = LoadInstallationID(".");
  if (!id.ok()) return CtlError(id.error());
  installationID_ = std::move(*id);
  for (const auto& [key, location] : locations_.Snapshot()) locations_.Remove(key);
  // Every location of the process shares one budget of MySQL connections.
  SetMySQLMaxConns(config_.MySql.MaxConns > 0 ? config_.MySql.MaxConns : kDefaultMySQLMaxConns);
  return {};
}

Error App::reloadConfig() {
  Result<config> decoded = [&]() -> Result<config> {
    try {
      return DecodeConfig(vip_->All());
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }();
  if (!decoded.ok()) return CtlError(decoded.error());
  config_ = std::move(*decoded);
  MutexLock lock(adminHostsMu_);
  adminHosts_ = config_.AdminHosts;
  return {};
}

std::vector<std::string> App::AdminHosts() const {
  MutexLock lock(adminHostsMu_);
  return adminHosts_;
}

std::string App::setting(const std::string& key) const {
  if (!vip_) return {};
  ConfigTree value = vip_->Get(key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

bool App::ownedElsewhere(const CIA& cia) const {
  // A failed look-up is left to the start, which meets the same server.
  Result<std::optional<std::string>> owner = ForeignOwner(cia.Name);
  if (!owner.ok() || !*owner) return false;
  ReportError(Fail(ForeignDatabaseText(cia.Name, **owner, installationID_) + ": la ubicacion no se inicia"));
  return true;
}

void App::warnIfNotDurable() const {
  const MySqlSettings& my = config_.MySql;
  DB server(DBConfig{my.User, my.Pswd, my.Host, my.Port, ""});
  Result<ServerDurability> read = ReadServerDurability(server);  // a failure is reported there
  if (read.ok() && !read->Durable()) LogService(ServiceName(role_), read->Warning());
}

Error App::StartLocations() {
  Error result;
  bool finished = RecoverError([&] {
    result = [&]() -> Error {
      if (Error err = OpenConfig(); !err.ok()) return CtlError(err);
      warnIfNotDurable();
      {
        MutexLock lock(startMu_);
        startupBase_ = std::make_unique<SharedDownload>();
      }
      const std::vector<CIA> cias = config_.CIAS;
      for (const CIA& cia : cias) {
        const auto started = std::chrono::steady_clock::now();
        // Checked before every attempt: another installation may claim a
        // new database between two of them.
        while (!ownedElsewhere(cia)) {
          if (std::chrono::steady_clock::now() - started > kStartLimit) {
            return CtlError(
                Fail("Ya se excedio el tiempo limite para iniciar CIA: " + cia.Name + " *** Ver Log de Errores***"));
          }
          Error err = StartLocation(cia);
          if (err.ok()) break;
          ReportError(err);
          countdown();
          MutexLock lock(startMu_);
          startupBase_->ForgetFailure();
        }
      }
      std::printf("Trabajando con %d ubicaciones\n", static_cast<int>(locations_.Size()));
      std::fflush(stdout);
      return {};
    }();
  });
  {
    MutexLock lock(startMu_);
    startupBase_.reset();
  }
  // An unexpected failure must not pass for a finished start-up: the
  // locations after it were never started.
  if (!finished) {
    return CtlError(Fail("El inicio de las ubicaciones termino por una falla inesperada *** Ver Log de Errores***"));
  }
  return result;
}

App& TheApp() {
  // Never destroyed: routines and request threads may still use it while
  // the process ends.
  static App* app = new App;
  return *app;
}

}  // namespace zurt
