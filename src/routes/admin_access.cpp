// The checks of the administrative routes, all made on the request's head.
#include "routes/admin_access.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "http/ip_address.h"
#include "platform/system.h"
#include "routes/exchange.h"
#include "routes/refusal_log.h"

namespace zurt {
namespace {

constexpr const char* kDenied = "Acceso denegado";
constexpr const char* kForeignHost =
    "El nombre en el encabezado Host no es de este equipo; si es suyo, agreguelo a adminnames en la configuracion";
constexpr const char* kForeignOrigin = "La peticion viene de una pagina web de otro origen (encabezado Origin)";
constexpr const char* kNeedsJson = "Se requiere Content-Type: application/json";

// The result is a view into the caller's text, which must outlive it. The cast matters because
// std::isspace is undefined for negative values, and a header may hold bytes above 0x7F.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The host of a Host value without its port: "[::1]:80" -> "[::1]",
// "name:80" -> "name"; nullopt when the port is not digits.
std::optional<std::string_view> hostOf(std::string_view value) {
  value = trim(value);
  size_t portAt = std::string_view::npos;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // After the bracket only a colon may follow: "[::1]" passes whole, "[::1]:80" puts portAt at
    // 5, and "[::1]x" is rejected.
    if (close + 1 < value.size()) {
      if (value[close + 1] != ':') return std::nullopt;
      portAt = close + 1;
    }
  } else if (value.find(':') != value.rfind(':')) {
    return value;  // a bare IPv6 address (not valid in Host, but no name either)
  } else {
    portAt = value.find(':');
  }
  if (portAt == std::string_view::npos) return value;
  const std::string_view port = value.substr(portAt + 1);
  // An empty port passes the loop, so "name:" gives "name".
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return value.substr(0, portAt);
}

// A name without regard to case and to one trailing dot ("Name." is "name").
bool sameName(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  // The empty test comes after the dot is dropped: a Host of "." shrinks to nothing and would
  // otherwise equal a blank configured name.
  return !a.empty() && EqualFold(a, b);
}

// "application/json", with or without parameters ("; charset=utf-8").
bool isJsonType(std::string_view value) {
  // Without a semicolon find gives npos and substr keeps the whole value; the trim also drops a
  // space left before the semicolon.
  const std::string_view media = trim(value.substr(0, value.find(';')));
  return EqualFold(media, "application/json");
}

// Looked up at the first call and kept for the life of the process, so a later change of the
// machine's name is not noticed.
const std::string& machineName() {
  static const std::string name = HostName();
  return name;
}

// Returns false in every case, so a check can log, answer and stop in one return statement. `why`
// goes to the log, while the client sees only `body`.
bool refuse(const Request& req, Response& res, int status, const std::string& why, const nlohmann::json& body) {
  // The path may carry a location's key: only the method is logged.
  ReportRefused(req.remote_addr, why,
                Fail("Acceso denegado a " + req.remote_addr + " para " + req.method +
                     " en la administracion de ubicaciones: " + why));
  AnswerJSON(res, status, body);
  return false;
}

}  // namespace

bool AdminAllowed(const std::vector<std::string>& adminHosts, const std::string& clientAddr) {
  const std::optional<IPAddress> client = ParseIPAddress(clientAddr);
  if (!client) return false;
  bool listed = false;
  for (const std::string& host : adminHosts) {
    if (trim(host).empty()) continue;
    // Any entry that is not blank counts, even one that does not parse as an address. A mistyped
    // list therefore shuts loopback out too instead of falling back to it.
    listed = true;
    // `client` holds a value here, so an entry that fails to parse (nullopt) never equals it.
    if (ParseIPAddress(host) == client) return true;
  }
  return !listed && IsLoopback(*client);
}

bool AdminHostAllowed(const std::string& host, const std::string& machine, const std::vector<std::string>& adminNames) {
  const std::optional<std::string_view> name = hostOf(host);
  // A Host header that is present but empty is refused, unlike a missing one, which AdmitAdmin
  // lets through.
  if (!name || name->empty()) return false;
  if (ParseIPAddress(*name)) return true;
  if (sameName(*name, "localhost") || sameName(*name, machine)) return true;
  for (const std::string& allowed : adminNames) {
    if (sameName(*name, allowed)) return true;
  }
  return false;
}

bool AdmitAdmin(App& app, const Request& req, AdminUse use, Response& res) {
  if (!AdminAllowed(app.AdminHosts(), req.remote_addr)) {
    return refuse(req, res, 403, "direccion no permitida (adminhosts)", {{"msg", kDenied}});
  }
  // Every Host the head carries must pass (a second one is no way around).
  bool hasHost = false;
  std::string ownHost;
  // Fetched once, so that all Host headers of the request are judged by the same list.
  const std::vector<std::string> names = app.AdminNames();
  for (const auto& [name, value] : req.headers) {
    if (!EqualFold(name, "Host")) continue;
    if (!AdminHostAllowed(value, machineName(), names)) {
      return refuse(req, res, 403, "Host ajeno", {{"msg", kDenied}, {"error", kForeignHost}});
    }
    // The first Host is kept with its port, since the Origin check compares both.
    if (!hasHost) ownHost = std::string(trim(value));
    hasHost = true;
  }
  // Reads stop here, after the address and Host checks; what follows applies to edits only.
  if (use == AdminUse::Read) return true;

  for (const auto& [name, value] : req.headers) {
    if (!EqualFold(name, "Origin")) continue;
    if (!hasHost || !EqualFold(trim(value), "http://" + ownHost)) {
      return refuse(req, res, 403, "Origin ajeno", {{"msg", kDenied}, {"error", kForeignOrigin}});
    }
  }
  if ((req.method == "POST" || req.method == "PUT") && !isJsonType(req.Header("Content-Type"))) {
    return refuse(req, res, 415, kNeedsJson, {{"msg", kNeedsJson}});
  }
  return true;
}

}  // namespace zurt
