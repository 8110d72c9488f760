#include "qelvan/qelvan.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/ascii.h"
#include "events/events.h"
#include "utils/json_text.h"

namespace zurt {

namespace {

constexpr const char* kSchemaBasePath = "/download/zurt-sync/esquemazurt.json";

// "scheme://host[:port]" of a service address; path, query, fragment and
// user information are dropped.
Result<std::string> serviceOrigin(const std::string& apiHost) {
  const Error noOrigin =
      Fail("ApiHost sin esquema o sin host: \"" + apiHost + "\" (se espera por ejemplo https://servidor:puerto)");
  size_t sep = apiHost.find("://");
  if (sep == std::string::npos || sep == 0) return noOrigin;

  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) return Fail("url.Parse: sin memoria");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, apiHost.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) return noOrigin;
  if (rc != CURLUE_OK) return Fail(std::string("url.Parse: ") + curl_url_strerror(rc));

  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(url.get(), which, &text, 0) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST), port = part(CURLUPART_PORT);
  if (scheme.empty() || host.empty()) return noOrigin;
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

// Go-like decoding of one string member: a string, or null (left as is).
Error readText(const nlohmann::ordered_json& v, const char* key, std::string& out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return Fail(std::string("json: el campo \"") + key + "\" debe ser texto");
  out = v.get<std::string>();
  return Error();
}

Error readInt64(const nlohmann::ordered_json& v, const char* key, int64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return Error();
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return Error();
  }
  return Fail(std::string("json: el campo \"") + key + "\" debe ser un entero de 64 bits");
}

Error readData(const nlohmann::ordered_json& obj, data& d) {
  if (obj.is_null()) return Error();
  if (!obj.is_object()) return Fail("json: cada elemento de \"data\" debe ser un objeto");
  for (const auto& [key, v] : obj.items()) {
    Error err;
    std::string unused;
    if (EqualFold(key, "id")) err = readInt64(v, "id", d.Id);
    else if (EqualFold(key, "info1")) err = readText(v, "info1", d.Info1);
    else if (EqualFold(key, "tipoevento")) err = readText(v, "tipoevento", unused);
    else if (EqualFold(key, "pktipoevento")) err = readText(v, "pktipoevento", unused);
    else if (EqualFold(key, "info2")) err = readText(v, "info2", unused);
    if (!err.ok()) return err;
  }
  return Error();
}

}  // namespace

nlohmann::ordered_json EventPOST::ToJSON() const {
  nlohmann::ordered_json j;
  j["id"] = Id;
  j["tipo"] = TipoMovimiento;
  j["numuser"] = NumUser;
  j["numalm"] = NumAlm;
  j["pc"] = Pc;
  j["info"] = Info;
  j["pkinfo"] = PkInfo;
  j["fecha"] = Fecha;
  j["hora"] = Hora;
  return j;
}

Result<EventGET> ParseEventGET(const std::string& body) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  EventGET out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Fail("json: la respuesta de eventos debe ser un objeto");
  // Members are taken in document order, so a later duplicate key wins.
  for (const auto& [key, v] : doc.items()) {
    if (EqualFold(key, "sucursal")) {
      if (Error err = readText(v, "sucursal", out.Sucursal); !err.ok()) return err;
    } else if (EqualFold(key, "data")) {
      if (v.is_null()) continue;
      if (!v.is_array()) return Fail("json: el campo \"data\" debe ser una lista");
      out.Data.clear();
      for (const auto& item : v) {
        data d;
        if (Error err = readData(item, d); !err.ok()) return err;
        out.Data.push_back(std::move(d));
      }
    }
  }
  return out;
}

namespace {

// The six fields of a valid AAAAMMDDhhmmss; false when it is not one (a
// check with no allocation: intake runs it on every event).
bool readEventTime(const std::string& t, int (&f)[6]) {
  if (t.size() != 14) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) n = n * 10 + (t[i] - '0');
    return n;
  };
  const int year = f[0] = num(0, 4), month = f[1] = num(4, 2), day = f[2] = num(6, 2);
  const int hour = f[3] = num(8, 2), minute = f[4] = num(10, 2), second = f[5] = num(12, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int daysInMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= daysInMonth && hour <= 23 && minute <= 59 && second <= 59;
}

Error badEventTime(const std::string& t) {
  return Fail("hora de evento invalida: \"" + t + "\" (se espera AAAAMMDDhhmmss)");
}

}  // namespace

Error CheckEventTime(const std::string& t) {
  int f[6];
  return readEventTime(t, f) ? Error() : badEventTime(t);
}

Result<FechaHora> ParseEventTime(const std::string& t) {
  int f[6];
  if (!readEventTime(t, f)) return badEventTime(t);
  const int year = f[0], month = f[1], day = f[2], hour = f[3], minute = f[4];
  char fecha[32], hora[32];
  std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d", year, month, day);
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::snprintf(hora, sizeof hora, "%d:%02d%s", hour12, minute, hour < 12 ? "AM" : "PM");
  return FechaHora{fecha, hora};
}

Result<EventPOST> MakeEventPOST(const std::string& eventXML) {
  Result<EventXML> ev = ParseEventXML(eventXML);
  if (!ev.ok()) return ev.error();
  Result<FechaHora> when = ParseEventTime(ev->Time);
  if (!when.ok()) return when.error();
  EventPOST post;
  post.TipoMovimiento = ev->Type;
  post.NumUser = ev->Usr;
  post.NumAlm = ev->Loc;
  post.Pc = ev->Dev;
  post.Info = eventXML;
  post.PkInfo = ev->Ref.empty() ? ev->Src : ev->Ref;
  post.Fecha = when->Fecha;
  post.Hora = when->Hora;
  return post;
}

std::string EventKeyScope(const std::string& installation, const std::string& since, const std::string& name) {
  std::string encoded;
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return installation + "/" + since + "/" + encoded;
}

std::string EventIdempotencyKey(const std::string& scope, int64_t eventID) {
  return "\"" + scope + "/" + std::to_string(eventID) + "\"";
}

std::string ApiKeyValidURL(const std::string& apiHost) {
  std::string base = apiHost;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/sync/api/v2/sync/apikeyvalid";
}

Result<qelvan::Answer> qelvan::request(const std::string& method, const std::string& route, const std::string& info,
                                       std::vector<std::pair<std::string, std::string>> extra) const {
  Result<std::string> origin = serviceOrigin(ApiHost);
  if (!origin.ok()) return origin.error();  // reported by the caller's wrapped error

  HttpRequest req;
  req.Method = method;
  req.URL = *origin + route;
  req.Body = info;
  req.Headers = {{"Content-Type", "application/json"},
                 {"X-Apikey", ApiKey},
                 {"Access-Control-Allow-Origin", "*"}};
  for (auto& header : extra) req.Headers.push_back(std::move(header));
  req.TimeoutSeconds = TimeoutSeconds;
  std::unique_ptr<HttpSession> session = borrowSession();
  HttpResponse res = session->Do(req);
  giveBack(std::move(session));
  if (!res.Err.ok()) return CtlError(res.Err);
  return Answer{std::move(res.Body), res.Status};
}

std::unique_ptr<HttpSession> qelvan::borrowSession() const {
  MutexLock lock(sessionsMu);
  if (idleSessions.empty()) return std::make_unique<HttpSession>();
  std::unique_ptr<HttpSession> session = std::move(idleSessions.back());
  idleSessions.pop_back();
  return session;
}

void qelvan::giveBack(std::unique_ptr<HttpSession> session) const {
  MutexLock lock(sessionsMu);
  // The most recently used session is borrowed first: its connection is
  // the likeliest to be still open.
  if (idleSessions.size() < kMaxIdleSessions) idleSessions.push_back(std::move(session));
}

// No whole answer arrived, so the status is 0 and the body empty; the text
// keeps its four fields all the same.
Error qelvan::exchangeError(const char* meta, const Error& err, std::source_location where) {
  return CtlError(Fail(std::string("Meta: ") + meta + "\nError: " + err.message() + "\nStatus: 0\nBody: "), where);
}

Result<EventGET> qelvan::GetEvents() {
  if (LastID.empty()) LastID = "0";
  return poll(LastID, 100);
}

Result<EventGET> qelvan::poll(const std::string& lastID, int limit) const {
  Result<Answer> a =
      request("GET", "/sync/api/v2/sync?limit=" + std::to_string(limit) + "&lastid=" + (lastID.empty() ? "0" : lastID), "");
  if (!a.ok()) return exchangeError("GetEvents", a.error());
  if (a->statusCode != 200) {
    return CtlError(Fail("No es posible obtener eventos desde QELVAN: " + std::to_string(a->statusCode) +
                         ": " + a->body));
  }
  Result<EventGET> events = ParseEventGET(a->body);
  if (!events.ok()) return CtlError(events.error());
  return events;
}

namespace {

// The "id" of an event post's answer: a positive integer, or none.
std::optional<int64_t> placeOf(const std::string& body) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  for (const auto& [key, value] : answer.items())
    if (EqualFold(key, "id") && value.is_number_integer() && value.get<int64_t>() > 0) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

Result<std::optional<int64_t>> qelvan::PostEvent(int64_t eventID, const std::string& event) {
  Result<EventPOST> post = MakeEventPOST(event);
  if (!post.ok()) return CtlError(post.error());
  std::vector<std::pair<std::string, std::string>> key;
  if (!KeyScope.empty()) key.emplace_back(kIdempotencyKeyHeader, EventIdempotencyKey(KeyScope, eventID));
  Result<Answer> a = request("POST", "/sync/api/v2/sync", DumpJson(post->ToJSON()), std::move(key));
  if (!a.ok()) return exchangeError("PostEvent", a.error());
  if (a->statusCode != 201) {
    return CtlError(Fail("No es posible enviar evento hacia QELVAN: " + std::to_string(a->statusCode) +
                         ": " + a->body));
  }
  return placeOf(a->body);
}

Error qelvan::PostStatus(const nlohmann::json& status) {
  Result<Answer> a = request("POST", "/sync/api/v2/sync/status", DumpJson(status));
  if (!a.ok()) return exchangeError("PostStatus", a.error());
  if (a->statusCode != 200) {
    return CtlError(Fail("No es posible enviar status hacia QELVAN: " + std::to_string(a->statusCode) +
                         ": " + a->body));
  }
  return Error();
}

Result<bool> qelvan::HasEventsAfter(const std::string& lastID) {
  Result<EventGET> events = poll(lastID, 1);
  if (!events.ok()) return events.error();
  return !events->Data.empty();
}

Result<bool> qelvan::PostDigest(const nlohmann::ordered_json& digest) {
  Result<Answer> a = request("POST", "/sync/api/v2/sync/digest", DumpJson(digest));
  if (!a.ok()) return exchangeError("PostDigest", a.error());
  if (a->statusCode == 404) return false;
  if (a->statusCode != 200) {
    return CtlError(Fail("No es posible enviar el digesto hacia QELVAN: " + std::to_string(a->statusCode) +
                         ": " + a->body));
  }
  return true;
}

Result<std::string> qelvan::GetSchemaCustom() {
  Result<Answer> a = request("GET", "/sync/api/v2/esquema/custom", "");
  if (!a.ok()) return exchangeError("GetSchemaCustom", a.error());
  if (a->statusCode != 200) return CtlError(Fail("No es posible obtener el esquema custom"));
  return std::move(a->body);
}

Result<std::string> qelvan::GetSchemaBase() {
  if (DownloadHost.empty()) {
    return CtlError(Fail("No es posible obtener el esquema zurt base: downloadhost no esta configurado"));
  }
  HttpRequest req;
  req.URL = "https://" + DownloadHost + kSchemaBasePath;
  req.Headers = {{"Content-Type", "application/json"}};
  req.ExtraCAFile = DownloadCAFile;
  req.TimeoutSeconds = TimeoutSeconds;
  HttpResponse res = DoHttp(req);
  if (!res.Err.ok()) return CtlError(res.Err);
  if (res.Status != 200) {
    return CtlError(Fail("No es posible obtener el esquema zurt base, Codigo: " + std::to_string(res.Status)));
  }
  return std::move(res.Body);
}

}  // namespace zurt
