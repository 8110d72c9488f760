// zurtsync check: the configuration beside the programs read as the workers
// read it, and each thing they need at start tried in turn, so that an
// operator learns why a worker would not start before starting it. One line
// per check, "OK" or "FALLA" with what was found and, for a failure, what
// to do ("AVISO", with what to do, for a risk that does not keep the workers
// from running: a server that is not durable); --json gives the same as a list. Changes nothing: the cloud and
// the schema host are asked what the workers ask them at start, and MySQL
// only what the login may do.
//
// Exit status 0 when every check passes, 1 otherwise. When the file cannot
// be read or decoded nothing else can be checked, and the command ends there.
#include <cstdio>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/config_store.h"
#include "app/installation_id.h"
#include "http/http_client.h"
#include "qelvan/qelvan.h"
#include "store/database_owner.h"
#include "store/server_durability.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "utils/db_mysql.h"
#include "utils/json_text.h"
#include "utils/log.h"

namespace zurt {
namespace {
namespace fs = std::filesystem;

struct CheckLine {
  std::string what;  // "MySQL", "ubicacion matriz: carpeta DBF"
  bool ok = true;
  bool warning = false;  // passes, but something is at risk (the workers still start)
  std::string detail;    // what was found
  std::string hint;      // what to do, for a failure or a warning
};

// A message on one line.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// What the cloud client's error says: it carries the whole exchange
// ("Meta: ...\nError: ...\nStatus: 0"), of which the error line tells why.
std::string exchangeReason(const Error& err) {
  std::string text = err.message();
  if (const size_t at = text.find("\nError: "); at != std::string::npos) {
    text = text.substr(at + 8);
    text = text.substr(0, text.find('\n'));
  }
  return text;
}

class Checks {
 public:
  void Pass(std::string what, std::string detail) {
    lines_.push_back({std::move(what), true, false, oneLine(detail), ""});
  }
  void Warn(std::string what, std::string detail, std::string hint) {
    lines_.push_back({std::move(what), true, true, oneLine(detail), std::move(hint)});
  }
  void Fail(std::string what, std::string detail, std::string hint) {
    lines_.push_back({std::move(what), false, false, oneLine(detail), std::move(hint)});
  }
  bool AllPass() const {
    for (const CheckLine& l : lines_)
      if (!l.ok) return false;
    return true;
  }

  std::string Text() const {
    std::string out;
    for (const CheckLine& l : lines_) {
      out += (!l.ok ? "FALLA  " : l.warning ? "AVISO  " : "OK     ") + l.what + ": " + l.detail + "\n";
      if (!l.hint.empty()) out += "       -> " + l.hint + "\n";
    }
    out += AllPass() ? "Todo en orden.\n" : "Hay fallas: los trabajadores no arrancaran bien hasta corregirlas.\n";
    return out;
  }

  std::string Json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CheckLine& l : lines_)
      list.push_back({{"check", l.what}, {"ok", l.ok}, {"warning", l.warning}, {"detail", l.detail}, {"hint", l.hint}});
    return DumpJson(nlohmann::ordered_json{{"ok", AllPass()}, {"checks", list}}, 2) + "\n";
  }

 private:
  std::vector<CheckLine> lines_;
};

// The settings without which a worker cannot do its work.
void checkRequired(const config& cfg, const ConfigStore& store, Checks& checks) {
  std::vector<std::string> missing;
  if (cfg.PortSrv.empty()) missing.push_back("portsrv");
  if (cfg.MySql.Host.empty()) missing.push_back("mysql.host");
  if (cfg.MySql.Port.empty()) missing.push_back("mysql.port");
  if (cfg.MySql.User.empty()) missing.push_back("mysql.user");
  std::set<std::string> names, keys;
  std::vector<std::string> repeated;
  for (size_t i = 0; i < cfg.CIAS.size(); ++i) {
    const CIA& cia = cfg.CIAS[i];
    const std::string at = "cias[" + std::to_string(i) + "].";
    for (auto [key, value] :
         {std::pair{"name", &cia.Name}, {"dirdbf", &cia.DirDBF}, {"apihost", &cia.ApiHost}, {"apikey", &cia.ApiKey}})
      if (value->empty()) missing.push_back(at + key);
    if (!cia.Name.empty() && !names.insert(cia.Name).second) repeated.push_back("name " + cia.Name);
    if (!cia.ApiKey.empty() && !keys.insert(cia.ApiKey).second) repeated.push_back("la apikey de " + cia.Name);
  }
  std::string problems;
  for (const std::string& m : missing) problems += (problems.empty() ? "faltan: " : ", ") + m;
  for (const std::string& r : repeated) problems += (problems.empty() ? "" : "; ") + std::string("repetido: ") + r;
  if (!store.Get("cias").is_array()) {
    problems += (problems.empty() ? "" : "; ") + std::string("no hay lista cias");
  }
  if (problems.empty()) {
    const size_t n = cfg.CIAS.size();
    checks.Pass("ajustes requeridos", "presentes (" + std::to_string(n) + (n == 1 ? " ubicacion)" : " ubicaciones)"));
  } else {
    checks.Fail("ajustes requeridos", problems,
                "complete el archivo; una lista cias vacia ([]) basta para registrar ubicaciones por la API");
  }
}

// The privileges the workers (and zurtsync seed) use on a location's
// database, granted globally or on a pattern that covers its name.
const char* const kNeededPrivileges[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "INDEX", "DROP"};

constexpr const char* kGrantee =
    "CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

Result<std::set<std::string>> privilegesOn(DB& server, const std::string& database) {
  const std::string sql =
      std::string("SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = ") + kGrantee +
      " UNION SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = " + kGrantee +
      " AND ? LIKE TABLE_SCHEMA";
  Result<std::vector<SqlRow>> rows = server.Query(sql, {database});
  if (!rows.ok()) return rows.error();
  std::set<std::string> have;
  for (const SqlRow& r : *rows)
    if (!r.empty() && r[0]) have.insert(*r[0]);
  return have;
}

// Whether each location's database, when it exists, is this installation's:
// the workers leave out one that another installation owns (a configuration
// copied from another folder names it). An installation whose workers never
// started has no id yet, and then any owner is another one.
void checkOwners(DB& server, const config& cfg, Checks& checks) {
  Result<std::optional<std::string>> id = ReadInstallationID(".");
  if (!id.ok()) {
    checks.Fail("instalacion", id.error().message(), "revise instalacion.id junto al programa");
    return;
  }
  const std::string self = id->value_or("");
  for (const CIA& cia : cfg.CIAS) {
    const std::string what = "ubicacion " + cia.Name + ": base de datos";
    Result<std::optional<std::string>> other = OtherOwner(server, cia.Name, self);
    if (!other.ok()) {
      checks.Fail(what, other.error().message(), "revise la cuenta de MySQL");
    } else if (*other) {
      checks.Fail(what, ForeignDatabaseText(cia.Name, **other, self.empty() ? "(sin id todavia)" : self),
                  "los trabajadores no inician esta ubicacion: la base es de otra instalacion; cambie el nombre o "
                  "use la instalacion que la creo");
    } else {
      checks.Pass(what,
                  cia.Name + (self.empty() ? " sin otra instalacion duena" : " es de esta instalacion o aun de nadie"));
    }
  }
}

// A commit the server answered must survive a power cut (store/server_durability.h).
void checkDurability(DB& server, Checks& checks) {
  Result<ServerDurability> read = ReadServerDurability(server);
  if (!read.ok()) {
    checks.Fail("durabilidad MySQL", "no se pudo leer: " + read.error().message(), "revise la cuenta de MySQL");
  } else if (!read->Durable()) {
    // The workers run on such a server, and warn of it at every start.
    checks.Warn("durabilidad MySQL", read->Warning(),
                "ponga innodb_flush_log_at_trx_commit = 1 (y sync_binlog = 1 con el log binario) en la configuracion "
                "del servidor MySQL");
  } else {
    checks.Pass("durabilidad MySQL",
                "innodb_flush_log_at_trx_commit = 1" + std::string(read->BinaryLog ? ", sync_binlog = 1" : ""));
  }
}

void checkMySQL(const config& cfg, Checks& checks) {
  const MySqlSettings& my = cfg.MySql;
  const std::string where = my.User + " en " + my.Host + ":" + my.Port;
  SetMySQLMaxConns(2);
  DB server(DBConfig{my.User, my.Pswd, my.Host, my.Port, ""});
  Result<std::vector<SqlRow>> who = server.Query("SELECT CURRENT_USER(), VERSION()");
  if (!who.ok()) {
    const std::string why = who.error().message();
    const bool denied = why.find("Access denied") != std::string::npos || why.find("1045") != std::string::npos;
    checks.Fail("MySQL", where + ": " + why,
                denied ? "revise mysql.user y mysql.pswd" : "revise mysql.host y mysql.port, y que el servidor corra");
    return;
  }
  const SqlRow& row = who->front();
  checks.Pass("MySQL", where + " entra como " + row[0].value_or("") + " (servidor " + row[1].value_or("") + ")");
  // Settings of the server that the workers rely on, each a line of its own.
  checkDurability(server, checks);

  checkOwners(server, cfg, checks);

  std::vector<std::string> names;
  for (const CIA& cia : cfg.CIAS) names.push_back(cia.Name);
  if (names.empty()) names.push_back("");  // the global grants alone
  std::string lacking;
  for (const std::string& name : names) {
    Result<std::set<std::string>> have = privilegesOn(server, name);
    if (!have.ok()) {
      checks.Fail("privilegios MySQL", "no se pudieron leer: " + have.error().message(), "revise la cuenta de MySQL");
      return;
    }
    std::string missing;
    for (const char* p : kNeededPrivileges)
      if (!have->count(p)) missing += (missing.empty() ? "" : ", ") + std::string(p);
    if (!missing.empty())
      lacking += (lacking.empty() ? "" : "; ") + (name.empty() ? "en general" : name) + ": " + missing;
  }
  if (lacking.empty()) {
    checks.Pass("privilegios MySQL", "los necesarios en la base de cada ubicacion");
  } else {
    checks.Fail(
        "privilegios MySQL", "faltan " + lacking,
        "GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX, DROP sobre las bases de las ubicaciones a " +
            my.User);
  }
}

// The port of the local API: free, or already served by this branch's HTTP worker.
void checkPort(const std::string& port, Checks& checks) {
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    checks.Fail("puerto", "portsrv \"" + port + "\" no es un puerto", "ponga en portsrv un numero de 1 a 65535");
    return;
  }
  HttpRequest req;
  req.URL = "http://127.0.0.1:" + port + "/tolvane/v1/hello";
  req.TimeoutSeconds = 3;
  HttpResponse res = DoHttp(req);
  // Nobody listening is a refused connection; anything else that ends
  // without an answer is a program there that speaks no HTTP.
  const bool refused = res.Status == 0 && res.Err.message().find("Couldn't connect") != std::string::npos;
  if (refused) {
    checks.Pass("puerto", port + " libre");
  } else if (res.Status == 0) {
    checks.Fail("puerto", port + " lo ocupa otro programa (" + exchangeReason(res.Err) + ")",
                "detenga ese programa o cambie portsrv");
  } else if (res.Status == 200 && res.Body.find("Hello Tolvane") != std::string::npos) {
    checks.Pass("puerto", port + " lo atiende zurtsync-http");
  } else {
    checks.Fail("puerto", port + " lo ocupa otro programa (respondio " + std::to_string(res.Status) + ")",
                "detenga ese programa o cambie portsrv");
  }
}

void checkLocation(const CIA& cia, Checks& checks) {
  const std::string who = "ubicacion " + cia.Name;
  std::error_code ec;
  if (fs::is_directory(cia.DirDBF, ec)) {
    fs::directory_iterator list(cia.DirDBF, ec);
    if (ec)
      checks.Fail(who + ": carpeta DBF", cia.DirDBF + " no se puede leer: " + ec.message(), "revise sus permisos");
    else checks.Pass(who + ": carpeta DBF", cia.DirDBF);
  } else {
    checks.Fail(who + ": carpeta DBF", cia.DirDBF + ": El directorio de la ubicacion no existe o no es accesible",
                "corrija dirdbf o cree la carpeta de los DBF del ERP");
  }

  qelvan cloud(cia.ApiHost, cia.ApiKey);
  Result<std::string> custom = cloud.GetSchemaCustom();
  if (custom.ok() && nlohmann::json::accept(*custom)) {
    checks.Pass(who + ": nube", cia.ApiHost + " acepta la clave y entrega el esquema custom");
  } else if (custom.ok()) {
    checks.Fail(who + ": nube", cia.ApiHost + " entrego un esquema custom que no es JSON",
                "revise el esquema en la nube");
  } else if (custom.error().message().find("No es posible obtener el esquema custom") != std::string::npos) {
    checks.Fail(who + ": nube", cia.ApiHost + " respondio pero no entrego el esquema custom",
                "revise apikey (y apihost): la nube no la acepto");
  } else {
    checks.Fail(who + ": nube",
                "No hay conectividad con QELVAN (" + cia.ApiHost + "): " + exchangeReason(custom.error()),
                "revise apihost y la red");
  }
}

// The base schema from the download host, its certificate checked as the workers check it.
void checkSchemaHost(const ConfigStore& store, Checks& checks) {
  auto text = [&](const char* key) {
    ConfigTree v = store.Get(key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  const std::string host = text("downloadhost");
  if (host.empty()) {
    checks.Pass("esquema base", "downloadhost no esta configurado: no se descarga");
    return;
  }
  qelvan download("", "", host, text("downloadcafile"));
  Result<std::string> base = download.GetSchemaBase();
  if (base.ok() && nlohmann::json::accept(*base)) {
    checks.Pass("esquema base", "https://" + host + " lo entrega, con certificado valido");
  } else if (base.ok()) {
    checks.Fail("esquema base", "https://" + host + " entrego algo que no es JSON", "revise downloadhost");
  } else {
    const std::string why = base.error().message();
    const bool tls = why.find("SSL") != std::string::npos || why.find("certificate") != std::string::npos;
    checks.Fail(
        "esquema base", "https://" + host + ": " + why,
        tls ? "el certificado del servidor no es de confianza: revise downloadcafile" : "revise downloadhost y la red");
  }
}

}  // namespace

int CheckCommand(const CommandArgs& args) {
  SetLogEcho(false);
  Result<std::filesystem::path> dir = EnterProgramFolder();
  if (!dir.ok()) return FailCommand("check", dir.error().message());
  Checks checks;
  const auto finish = [&] {
    SayToOperator(args.Has("--json") ? checks.Json() : checks.Text());
    return checks.AllPass() ? 0 : 1;
  };

  Result<std::unique_ptr<ConfigStore>> store = ConfigStore::Open(".", "config");
  if (!store.ok()) {
    checks.Fail("archivo de configuracion", store.error().message(),
                "corrija el archivo: sin el ningun trabajador arranca");
    return finish();
  }
  Result<config> decoded = [&]() -> Result<config> {
    try {
      return DecodeConfig((*store)->All());
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }();
  const std::string path = fs::absolute((*store)->Path()).lexically_normal().string();
  if (!decoded.ok()) {
    checks.Fail("archivo de configuracion", path + ": " + decoded.error().message(), "corrija ese valor");
    return finish();
  }
  checks.Pass("archivo de configuracion", path);

  checkRequired(*decoded, **store, checks);
  checkMySQL(*decoded, checks);
  checkPort(decoded->PortSrv, checks);
  for (const CIA& cia : decoded->CIAS) checkLocation(cia, checks);
  checkSchemaHost(**store, checks);
  return finish();
}

}  // namespace zurt
