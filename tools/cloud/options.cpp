/*
 * Turns the arguments of the command line, and the JSON file with the MySQL connection, into
 * checked records, or into the first error met. ParseOptions works in two passes: it gathers each
 * flag's raw text in a map, then converts and cross-checks the values, so flags may come in any
 * order. Both readers share ParsePort for the range of a port, and IsLoopbackHost decides whether
 * the dashboard token becomes mandatory. The functions keep no state between calls, and
 * ParseOptions opens none of the files it is given by name.
 */
#include "options.h"

#include <charconv>
#include <map>

#include "json_fields.h"
#include "text_file.h"

namespace zurt::cloud {

namespace {

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "80a" parses 80 but leaves `end` short of the text's end and is refused. Leading spaces, a plus
// sign and an empty text fail too. `flag` serves only to open the message, so a caller may pass
// any label.
Result<int> ParsePort(const std::string& flag, const std::string& value, bool allowZero) {
  int n = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < (allowZero ? 0 : 1) || n > 65535) {
    return Fail(flag + ": puerto invalido \"" + value + "\" (se espera un numero de 1 a 65535)");
  }
  return n;
}

// A decimal integer from `min` to `max`.
Result<int> ParseCount(const std::string& flag, const std::string& value, int min, int max) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Both limits are inclusive. A number too large for int sets `ec` and is refused like any other
  // bad text, so it cannot wrap around into the range.
  if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max) {
    return Fail(flag + ": numero invalido \"" + value + "\" (se espera de " + std::to_string(min) + " a " +
                std::to_string(max) + ")");
  }
  return n;
}

}  // namespace

// Works on the text alone and resolves no names: a host name other than "localhost" counts as not
// loopback, wherever it may point. ParseOptions relies on this to demand a token.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad.
  int parts[4];
  const char* p = host.data();
  const char* end = host.data() + host.size();
  for (int i = 0; i < 4; ++i) {
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p || parts[i] < 0 || parts[i] > 255) return false;
    p = next;
    if (i < 3) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end && parts[0] == 127;
}

std::string UsageText() {
  return R"(zurtsync-cloud: servicio de sincronizacion en la nube de referencia (demo, desarrollo y pruebas).

Uso:
  zurtsync-cloud --port N --mysql-config ARCHIVO --branches ARCHIVO --schema-custom ARCHIVO
                 [--host DIRECCION] [--threads N] [--contact-limit SEGUNDOS]
                 [--dashboard-token ARCHIVO] [--no-batches] [--no-gzip]
                 [--https-port N --cert ARCHIVO.pem --key ARCHIVO.pem --schema-base ARCHIVO]

Opciones:
  --host DIRECCION       direccion donde escuchar (por omision 127.0.0.1)
  --port N               puerto HTTP: API de sincronizacion y tablero en /
  --https-port N         puerto HTTPS: la misma API y la descarga del esquema base
                         en /download/zurt-sync/esquemazurt.json
  --cert ARCHIVO         certificado PEM del puerto HTTPS
  --key ARCHIVO          llave privada PEM del puerto HTTPS
  --mysql-config ARCHIVO JSON {"host", "port", "user", "password", "database"}; la base
                         se crea si no existe (la contrasena no va en la linea de comandos)
  --branches ARCHIVO     JSON: lista de sucursales [{"rfc", "apikey", "idubicacion", "nombre"}]
  --schema-custom ARCHIVO esquema servido en /sync/api/v2/esquema/custom
  --schema-base ARCHIVO  esquema base servido por HTTPS
  --threads N            hilos de atencion por puerto (por omision 64; cada conexion
                         keep-alive ocupa uno)
  --contact-limit SEGUNDOS
                         el tablero marca "sin contacto" a la sucursal de la que no llega
                         ninguna peticion en mas de este tiempo (por omision 120)
  --dashboard-token ARCHIVO
                         archivo con el token que piden el tablero y /api/branches
                         (?token=... o Authorization: Bearer ...); obligatorio si
                         --host no es de loopback (127.0.0.0/8, ::1, localhost)
  --no-batches           sin la ruta de lotes /sync/api/v2/sync/lote (responde 404)
  --no-gzip              rechaza con 415 los cuerpos comprimidos (Content-Encoding)
  --help                 muestra este texto

Tablero: GET / (HTML) y los mismos datos en JSON en GET /api/branches.

Un certificado de prueba:
  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout key.pem -out cert.pem
)";
}

// The first problem found ends the parse with its message. A flag given twice keeps its last
// value, because the map entry is overwritten.
Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options opt;
  std::map<std::string, std::string> values;
  static const char* kFlags[] = {"--host",        "--port",         "--https-port",    "--cert",
                                 "--key",         "--mysql-config", "--branches",      "--schema-custom",
                                 "--schema-base", "--threads",      "--contact-limit", "--dashboard-token"};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Returns at once, before the checks for required flags, so help works on an otherwise empty
    // command line. An unknown argument that stands earlier still fails first.
    if (arg == "--help" || arg == "-h") {
      opt.help = true;
      return opt;
    }
    if (arg == "--no-batches" || arg == "--no-gzip") {
      (arg == "--no-batches" ? opt.noBatches : opt.noGzip) = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Accepts "--port=8080" as well as "--port 8080". The cut is at the first '=', so a value may
    // itself contain that sign: "--key=a=b.pem" gives "a=b.pem".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    bool known = false;
    for (const char* f : kFlags) known = known || arg == f;
    // The switches without a value are not in kFlags, so "--no-gzip=1" ends here as unknown. The
    // message shows args[i], the argument as typed, since `arg` may have been cut at the '='.
    if (!known) return Fail("argumento desconocido \"" + args[i] + "\" (vea --help)");
    if (!inlineValue) {
      if (i + 1 >= args.size()) return Fail(arg + ": falta el valor");
      // The next argument is taken as the value whatever it looks like, and the loop then skips
      // it: in "--cert --key", "--key" is the certificate's file name.
      value = args[++i];
    }
    // Refusing empty values here lets `get` below use the empty string to mean that a flag was not
    // given.
    if (value.empty()) return Fail(arg + ": valor vacio");
    values[arg] = value;
  }

  auto get = [&](const char* flag) -> std::string {
    auto it = values.find(flag);
    return it == values.end() ? "" : it->second;
  };
  if (!get("--host").empty()) opt.host = get("--host");
  if (get("--port").empty()) return Fail("--port: falta el puerto HTTP (vea --help)");
  auto port = ParsePort("--port", get("--port"), false);
  if (!port.ok()) return port.error();
  opt.port = *port;
  if (!get("--https-port").empty()) {
    auto https = ParsePort("--https-port", get("--https-port"), false);
    if (!https.ok()) return https.error();
    opt.httpsPort = *https;
    // One address serves both listeners, so they cannot share a port.
    if (opt.httpsPort == opt.port) return Fail("--https-port: debe ser distinto de --port");
  }
  if (!get("--threads").empty()) {
    auto n = ParseCount("--threads", get("--threads"), 1, 4096);
    if (!n.ok()) return n.error();
    opt.threads = *n;
  }
  if (!get("--contact-limit").empty()) {
    // The upper limit is one week, 604800 seconds.
    auto n = ParseCount("--contact-limit", get("--contact-limit"), 1, 7 * 24 * 3600);
    if (!n.ok()) return n.error();
    opt.contactLimitSeconds = *n;
  }
  opt.certFile = get("--cert");
  opt.keyFile = get("--key");
  opt.mysqlConfig = get("--mysql-config");
  opt.branchesFile = get("--branches");
  opt.schemaCustom = get("--schema-custom");
  opt.schemaBase = get("--schema-base");
  opt.dashboardTokenFile = get("--dashboard-token");

  if (opt.mysqlConfig.empty()) return Fail("--mysql-config: falta el archivo de conexion a MySQL (vea --help)");
  if (opt.branchesFile.empty()) return Fail("--branches: falta el registro de sucursales (vea --help)");
  if (opt.schemaCustom.empty()) return Fail("--schema-custom: falta el esquema custom (vea --help)");
  if (!IsLoopbackHost(opt.host) && opt.dashboardTokenFile.empty()) {
    return Fail("--dashboard-token: escuchar en " + opt.host +
                ", fuera de loopback, requiere un token para el tablero y /api/branches");
  }
  // The HTTPS flags go together or not at all. Without the port, a lone certificate, key or base
  // schema is an error rather than being silently ignored.
  if (opt.httpsPort != 0) {
    if (opt.certFile.empty()) return Fail("--cert: --https-port requiere el certificado");
    if (opt.keyFile.empty()) return Fail("--key: --https-port requiere la llave privada");
    if (opt.schemaBase.empty()) return Fail("--schema-base: --https-port requiere el esquema base");
  } else if (!opt.certFile.empty() || !opt.keyFile.empty() || !opt.schemaBase.empty()) {
    return Fail("--cert, --key y --schema-base solo tienen sentido con --https-port");
  }
  return opt;
}

// Starts from the defaults of MysqlConfig and overwrites only the fields the file holds.
Result<MysqlConfig> ReadMysqlConfig(const std::string& path) {
  const std::string what = "configuracion de MySQL";
  auto text = ReadTextFile(path, what);
  if (!text.ok()) return text.error();
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an error.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(what + ": " + path + " no es un objeto JSON valido");
  MysqlConfig cfg;
  // Tells an absent key, which keeps the default, from one whose value cannot be read as text,
  // which is an error.
  auto field = [&](const char* key, std::string& out) -> Error {
    const auto* v = FindField(doc, key);
    if (!v) return {};
    auto s = TextField(doc, key);
    if (!s) return Fail(what + ": \"" + key + "\" debe ser texto");
    out = *s;
    return {};
  };
  // The first entry spells out std::pair to give the list its element type; the braces after it
  // could not be deduced alone.
  for (auto [key, out] : {std::pair{"host", &cfg.host},
                          {"port", &cfg.port},
                          {"user", &cfg.user},
                          {"password", &cfg.password},
                          {"database", &cfg.database}}) {
    if (auto err = field(key, *out); !err.ok()) return err;
  }
  if (cfg.user.empty()) return Fail(what + ": falta \"user\" en " + path);
  // As the database has a default, it is empty here only when the file sets it to an empty text.
  if (cfg.database.empty()) return Fail(what + ": \"database\" esta vacio en " + path);
  // Only a check: the parsed number is dropped and cfg.port stays as text.
  auto port = ParsePort(what + " \"port\"", cfg.port, false);
  if (!port.ok()) return port.error();
  return cfg;
}

}  // namespace zurt::cloud
