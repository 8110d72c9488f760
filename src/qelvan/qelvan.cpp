/*
 * Exchanges events, status, digests and schemas with a cloud service over HTTP. Most calls go
 * through request, which joins the origin of ApiHost to a route, adds the API key and borrows a
 * session from a small pool. Outgoing events are parsed from XML and sent as JSON, singly or in
 * batches; incoming JSON is read with keys in any letter case. Calls share the idle sessions under
 * sessionsMu, the marks that turn batches and compression off, and LastID, the starting point of
 * GetEvents.
 */
#include "qelvan/qelvan.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "base/ascii.h"
#include "events/event_time.h"
#include "events/events.h"
#include "utils/foreign_text.h"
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
  // Tested before the parser runs, so an address such as "servidor:8080" gets the message with the
  // example.
  if (sep == std::string::npos || sep == 0) return noOrigin;

  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) return Fail("url.Parse: sin memoria");
  // The flag lets the parser accept schemes that libcurl itself cannot transfer.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, apiHost.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) return noOrigin;
  if (rc != CURLUE_OK) return Fail(std::string("url.Parse: ") + curl_url_strerror(rc));

  // A part that is absent, such as the port, comes back as an empty string. libcurl allocates the
  // text, so it is copied and then released with curl_free, which accepts null.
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
// The text is moved out of the parsed document: an answer may hold tens of
// MiB, and one copy of each event document is enough.
Error readText(nlohmann::ordered_json& v, const char* key, std::string& out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return Fail(std::string("json: el campo \"") + key + "\" debe ser texto");
  out = std::move(v.get_ref<std::string&>());
  return Error();
}

// A null leaves out unchanged, as in readText. Fractions are refused even when whole, such as 1.0.
Error readInt64(const nlohmann::ordered_json& v, const char* key, int64_t& out) {
  if (v.is_null()) return Error();
  // The library's is_number_integer is also true for unsigned values. Parsed numbers without a
  // minus sign are stored as unsigned, so -5 is taken here and 5 by the next test.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return Error();
  }
  // 9223372036854775807 is the largest value accepted; one more would not fit the signed result.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return Error();
  }
  return Fail(std::string("json: el campo \"") + key + "\" debe ser un entero de 64 bits");
}

Error readData(nlohmann::ordered_json& obj, data& d) {
  // A null element leaves d at its defaults, and the caller still adds it to the list.
  if (obj.is_null()) return Error();
  if (!obj.is_object()) return Fail("json: cada elemento de \"data\" debe ser un objeto");
  for (auto&& [key, v] : obj.items()) {
    Error err;
    // Receives members whose type is checked but whose value is not kept. Keys not listed below
    // are ignored whatever their type.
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
  // ordered_json writes members in the order they are assigned here.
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
  // A body of null is a valid answer with no events.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Fail("json: la respuesta de eventos debe ser un objeto");
  // Members are taken in document order, so a later duplicate key wins.
  for (auto&& [key, v] : doc.items()) {
    if (EqualFold(key, "sucursal")) {
      if (Error err = readText(v, "sucursal", out.Sucursal); !err.ok()) return err;
    } else if (EqualFold(key, "data")) {
      if (v.is_null()) continue;
      if (!v.is_array()) return Fail("json: el campo \"data\" debe ser una lista");
      // A second "data" list replaces the first instead of adding to it; a null one, skipped
      // above, leaves the first in place.
      out.Data.clear();
      for (auto& item : v) {
        data d;
        if (Error err = readData(item, d); !err.ok()) return err;
        out.Data.push_back(std::move(d));
      }
    }
  }
  return out;
}

// Splits an event's time into a date and a 12-hour clock time without seconds. When the text
// cannot be read, the result of CheckEventTime is returned in its place.
Result<FechaHora> ParseEventTime(const std::string& t) {
  int f[6];
  if (!ReadEventTime(t, f)) return CheckEventTime(t);
  const int year = f[0], month = f[1], day = f[2], hour = f[3], minute = f[4];
  char fecha[32], hora[32];
  std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d", year, month, day);
  // Hour 0 becomes 12 with AM and hour 12 stays 12 with PM, so 00:05 gives "12:05AM" and 13:05
  // gives "1:05PM".
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::snprintf(hora, sizeof hora, "%d:%02d%s", hour12, minute, hour < 12 ? "AM" : "PM");
  return FechaHora{fecha, hora};
}

// Both the XML and its time must be readable, or no post is made. The document itself travels
// unchanged in Info; the other fields are taken from its parsed form.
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
  // Src stands in when the event has no Ref.
  post.PkInfo = ev->Ref.empty() ? ev->Src : ev->Ref;
  post.Fecha = when->Fecha;
  post.Hora = when->Hora;
  return post;
}

// Percent-encodes the name so that a slash inside it cannot be taken for a separator: "a b/c"
// becomes "a%20b%2Fc". The other two parts are used as given.
std::string EventKeyScope(const std::string& installation, const std::string& since, const std::string& name) {
  std::string encoded;
  // Taken as unsigned so that bytes above 127 print as two hex digits. With the percent sign and
  // the final zero they fill the four-byte buffer exactly.
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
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

// The double quotes are part of the key: scope "i/s/n" and event 7 give "i/s/n/7" with the quotes
// included. The same scope and id give the same key again, so a repeated post can be recognised.
std::string EventIdempotencyKey(const std::string& scope, int64_t eventID) {
  return "\"" + scope + "/" + std::to_string(eventID) + "\"";
}

std::string ApiKeyValidURL(const std::string& apiHost) {
  // Trailing slashes are removed so the route does not start with a double slash. Unlike in
  // request, a path in apiHost is kept.
  std::string base = apiHost;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/sync/api/v2/sync/apikeyvalid";
}

namespace {

// A setting's whole number from `min` to `max`; nothing when it is not one.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t min, int64_t max) {
  int64_t n = 0;
  for (char c : text) {
    // Signs and spaces are refused because only digits pass. Testing n against max before
    // multiplying stops long inputs early, so n cannot overflow with the limits used below.
    if (c < '0' || c > '9' || n > max) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (text.empty() || n < min || n > max) return std::nullopt;
  return n;
}

}  // namespace

// An empty setting selects the default. Shifting by 20 turns MiB into bytes: 64 becomes 67108864.
Result<size_t> AnswerLimitFromSetting(const std::string& mib) {
  if (mib.empty()) return kDefaultAnswerLimitMiB << 20;
  const std::optional<int64_t> n = wholeNumber(mib, 1, 4096);
  if (!n) {
    return Fail("maxrespuestamb debe ser un numero entero de MiB entre 1 y 4096: \"" + CutForeign(mib) + "\"");
  }
  return static_cast<size_t>(*n) << 20;
}

Result<int64_t> SendRateFromSetting(const std::string& kbps) {
  if (kbps.empty()) return 0;
  const std::optional<int64_t> n = wholeNumber(kbps, 8, 10'000'000);
  if (!n) {
    return Fail("limiteenviokbps debe ser un numero entero de kilobits por segundo entre 8 y 10000000: \"" +
                CutForeign(kbps) + "\"");
  }
  // Multiplying before dividing keeps the fraction: 9 kilobits give 1125 bytes, where dividing
  // first would give 1000. The largest setting gives 1250000000.
  return *n * 1000 / 8;
}

namespace {

// Reads the "id" of the first event of a poll answer from its first bytes
// (the answer itself is too large to read): members in any letter case, the
// event's other members skipped, nothing kept but the id.
class FirstEventId : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<int64_t> id;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return take(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // A number too large for int64_t is skipped like any other value, and reading goes on.
    return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? take(static_cast<int64_t>(v)) : true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Depth 1 is the root object, 2 the "data" array and 3 an event. An object at depth 3 under
    // another root key leaves inEvent_ false.
    if (++depth_ == 3) inEvent_ = inData_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) rootKey_ = k;
    if (depth_ == 3) eventKey_ = k;
    return true;
  }
  bool end_object() override {
    // The first event ended without an id: there is none to find.
    if (depth_-- == 3 && inEvent_) return false;
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ == 2) inData_ = EqualFold(rootKey_, "data");
    return true;
  }
  bool end_array() override {
    if (depth_-- == 2) inData_ = false;
    return true;
  }
  // The text may be cut off anywhere. An error there ends the reading, and an id found earlier has
  // already stopped it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool take(int64_t v) {
    // The depth test leaves out an "id" inside an object nested in the event.
    if (!(inEvent_ && depth_ == 3 && EqualFold(eventKey_, "id"))) return true;
    id = v;
    return false;  // found: stop reading
  }
  int depth_ = 0;
  bool inData_ = false, inEvent_ = false;
  std::string rootKey_, eventKey_;
};

// The parser's return value is ignored because the handler also stops it by returning false on
// success; reader.id alone tells whether an id was found.
std::optional<int64_t> firstEventId(const std::string& head) {
  FirstEventId reader;
  (void)nlohmann::json::sax_parse(head, &reader, nlohmann::json::input_format_t::json, false);
  return reader.id;
}

}  // namespace

// Sends one request and reports any HTTP status as an Answer, so callers must check statusCode and
// tooLarge themselves. An error means that no usable exchange took place.
Result<qelvan::Answer> qelvan::request(const std::string& method, const std::string& route, const std::string& info,
                                       std::vector<std::pair<std::string, std::string>> extra, bool gzipBody) const {
  Result<std::string> origin = serviceOrigin(ApiHost);
  if (!origin.ok()) return origin.error();  // reported by the caller's wrapped error

  HttpRequest req;
  req.Method = method;
  req.URL = *origin + route;
  req.Body = info;
  req.Headers = {{"Content-Type", "application/json"}, {"X-Apikey", ApiKey}, {"Access-Control-Allow-Origin", "*"}};
  for (auto& header : extra) req.Headers.push_back(std::move(header));
  req.TimeoutSeconds = TimeoutSeconds;
  req.MaxBodyBytes = MaxAnswerBytes;
  req.GzipBody = gzipBody;
  req.AcceptGzip = true;
  req.MaxSendBytesPerSecond = SendBytesPerSecond;
  // The session belongs to this call alone during the transfer, so concurrent calls do not wait
  // for each other. It goes back to the pool whatever the outcome.
  std::unique_ptr<HttpSession> session = borrowSession();
  HttpResponse res = session->Do(req);
  giveBack(std::move(session));
  // An answer over the limit is an answer all the same: the caller says what it makes of it.
  if (res.TooLarge) return Answer{std::move(res.Body), res.Status, true, res.BodyBytes};
  if (!res.Err.ok()) return CtlError(res.Err);
  return Answer{std::move(res.Body), res.Status};
}

std::string qelvan::shownBody(const Answer& a) const { return a.tooLarge ? tooLargeText(a) : CutForeign(a.body); }

std::string qelvan::tooLargeText(const Answer& a) const {
  // A negative bodyBytes means the full size is not known, so the text says it is more than the
  // limit.
  const std::string size = a.bodyBytes >= 0 ? std::to_string(a.bodyBytes) : "mas de " + std::to_string(MaxAnswerBytes);
  return "la respuesta de QELVAN mide " + size + " bytes, mas que el limite de " + std::to_string(MaxAnswerBytes) +
         " bytes (maxrespuestamb)";
}

std::unique_ptr<HttpSession> qelvan::borrowSession() const {
  MutexLock lock(sessionsMu);
  // An empty pool gives a new session, so the pool limits how many sessions are kept and not how
  // many are in use.
  if (idleSessions.empty()) return std::make_unique<HttpSession>();
  std::unique_ptr<HttpSession> session = std::move(idleSessions.back());
  idleSessions.pop_back();
  return session;
}

// When the pool is full, the session is destroyed as the parameter goes out of scope.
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
  // "0" asks for events from the beginning.
  if (LastID.empty()) LastID = "0";
  return poll(LastID, kPollEvents);
}

Result<EventGET> qelvan::GetEventsAfter(const std::string& lastID) const { return poll(lastID, kPollEvents); }

Result<qelvan::Answer> qelvan::pollAnswer(const std::string& lastID, int limit) const {
  return request("GET",
                 "/sync/api/v2/sync?limit=" + std::to_string(limit) + "&lastid=" + (lastID.empty() ? "0" : lastID), "");
}

Result<EventGET> qelvan::poll(const std::string& lastID, int limit) const {
  // The limit on events comes down until the answer fits in MaxAnswerBytes.
  Result<Answer> a = pollAnswer(lastID, limit);
  // Starting from 100, the limit would go 50, 25, 12, 6, 3, 1. Each retry uses the same lastID, so
  // no event is skipped. An oversized answer with another status is not retried, since fewer
  // events would not change it.
  while (a.ok() && a->tooLarge && a->statusCode == 200 && limit > 1) {
    limit /= 2;
    a = pollAnswer(lastID, limit);
  }
  if (!a.ok()) return exchangeError("GetEvents", a.error());
  // The loop above leaves this case only when the limit is down to one event.
  if (a->tooLarge && a->statusCode == 200) {
    // One event alone is too large: it is handed over as unreadable, so
    // that its side records it as its failure and an operator can park it.
    const std::optional<int64_t> id = firstEventId(a->body);
    if (!id) {
      return CtlError(Fail("No es posible obtener eventos desde QELVAN: un evento despues del " + lastID +
                           " no cabe en una respuesta y su id no se puede leer: " + tooLargeText(*a)));
    }
    // Returned as a successful poll with a single entry, so the caller learns the id and can move
    // past the event once it is dealt with.
    EventGET one;
    one.Data.push_back({*id, "",
                        "El evento remoto " + std::to_string(*id) + " no se puede leer: " + tooLargeText(*a) +
                            "; se puede apartar con zurtsync park"});
    return one;
  }
  // An answer still too large at this point has a status other than 200.
  if (a->statusCode != 200 || a->tooLarge) {
    return CtlError(
        Fail("No es posible obtener eventos desde QELVAN: " + std::to_string(a->statusCode) + ": " + shownBody(*a)));
  }
  Result<EventGET> events = ParseEventGET(a->body);
  if (!events.ok()) return CtlError(events.error());
  return events;
}

namespace {

// The "id" of an event post's answer: a positive integer, or none.
std::optional<int64_t> placeOf(const std::string& body) {
  // Invalid JSON gives a discarded value, which is not an object, so it yields no place instead of
  // an exception.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  for (const auto& [key, value] : answer.items())
    if (EqualFold(key, "id") && value.is_number_integer() && value.get<int64_t>() > 0) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

Result<std::optional<int64_t>> qelvan::PostEvent(int64_t eventID, const std::string& event) {
  // The document is converted first, so one that cannot be read fails without any request.
  Result<EventPOST> post = MakeEventPOST(event);
  if (!post.ok()) return CtlError(post.error());
  std::vector<std::pair<std::string, std::string>> key;
  // Without a scope the post carries no key header.
  if (!KeyScope.empty()) key.emplace_back(kIdempotencyKeyHeader, EventIdempotencyKey(KeyScope, eventID));
  Result<Answer> a = request("POST", "/sync/api/v2/sync", DumpJson(post->ToJSON()), std::move(key));
  if (!a.ok()) return exchangeError("PostEvent", a.error());
  if (a->statusCode != 201 || a->tooLarge) {
    return CtlError(
        Fail("No es posible enviar evento hacia QELVAN: " + std::to_string(a->statusCode) + ": " + shownBody(*a)));
  }
  // The 201 alone makes the post a success; an answer without a usable id gives an empty place,
  // not an error.
  return placeOf(a->body);
}

namespace {

// The steady clock is used so that changes to the system time neither shorten nor extend the pause
// in batches.
int64_t steadyTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The "indice" of a batch's refusal, when it names one of its `count` events.
std::optional<size_t> refusedIndex(const std::string& body, size_t count) {
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  for (const auto& [key, value] : answer.items()) {
    if (!EqualFold(key, "indice") || !value.is_number_unsigned()) continue;
    // Indexes count from zero: with three events, 0 to 2 are accepted and 3 is not. PostEvents
    // relies on this to make its batch smaller on each refusal.
    if (value.get<uint64_t>() < count) return static_cast<size_t>(value.get<uint64_t>());
  }
  return std::nullopt;
}

// The places of a batch's 201 answer {"ids": [...]}: one per event when the
// answer has them, else none (any body is a success, as for PostEvent).
std::vector<std::optional<int64_t>> placesOf(const std::string& body, size_t count) {
  std::vector<std::optional<int64_t>> places(count);
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return places;
  for (const auto& [key, value] : answer.items()) {
    // A list of another length is ignored as a whole, because its ids could not be matched to
    // events by position.
    if (!EqualFold(key, "ids") || !value.is_array() || value.size() != count) continue;
    for (size_t i = 0; i < count; ++i) {
      // For three events, [5, 0, 7] gives 5, none and 7.
      if (value[i].is_number_integer() && value[i].get<int64_t>() > 0) places[i] = value[i].get<int64_t>();
    }
  }
  return places;
}

}  // namespace

bool qelvan::BatchesOffered() const { return steadyTicks() >= batchesOffUntil_.load(); }

// Sends the first count items as one JSON array; count must not exceed the number of items.
Result<qelvan::Answer> qelvan::postBatch(const std::vector<std::string>& items, size_t count) const {
  std::string body = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += items[i];
  }
  body += ']';
  // Read once, so the test after the answer matches what was really sent even if another call
  // changes the mark meanwhile.
  const bool gzip = gzipBodies_.load();
  Result<Answer> a = request("POST", "/sync/api/v2/sync/lote", body, {}, gzip);
  if (!gzip || !a.ok() || a->tooLarge) return a;
  // A cloud that cannot read a compressed body: 415, or a 400 naming no
  // event of the batch (a server that does not inflate answers so).
  if (a->statusCode != 415 && !(a->statusCode == 400 && !refusedIndex(a->body, count))) return a;
  // Later batches then go uncompressed too, and this one is repeated at once as plain JSON.
  gzipBodies_.store(false);
  return request("POST", "/sync/api/v2/sync/lote", body);
}

// Sends as many leading events as fit in one batch. Places covers the events accepted, from the
// first on; Failure tells why sending stopped at the event after them. Offered is false when the
// caller should post events singly instead.
BatchSent qelvan::PostEvents(const std::vector<BatchEvent>& events) {
  BatchSent sent;
  if (!BatchesOffered()) {
    sent.Offered = false;
    return sent;
  }
  // The batch's items, up to the first event that makes none, up to kBatchBytes.
  std::vector<std::string> items;
  Error refusal;
  // Starts at 2 for the brackets, and each item adds its length plus a comma. Items of 10 and 20
  // bytes count as 34, one more than the real 33, so the estimate does not fall short.
  size_t bytes = 2;
  for (const BatchEvent& ev : events) {
    if (items.size() == kBatchEvents) break;
    Result<EventPOST> post = MakeEventPOST(std::string(ev.XML));
    if (!post.ok()) {
      // The events already collected are still sent; this error is reported after them.
      refusal = CtlError(post.error());
      break;
    }
    nlohmann::ordered_json item = post->ToJSON();
    // Each item carries its own key, since a single request header could not serve several events.
    if (!KeyScope.empty()) item["clave"] = EventIdempotencyKey(KeyScope, ev.ID);
    std::string text = DumpJson(item);
    // The first item is taken whatever its size; otherwise a very large event would block the
    // queue behind it.
    if (!items.empty() && bytes + text.size() + 1 > kBatchBytes) break;
    bytes += text.size() + 1;
    items.push_back(std::move(text));
  }
  size_t count = items.size();
  // Each pass returns, breaks or lowers count, so the loop ends. With no items, nothing is sent
  // and only the refusal remains.
  while (count > 0) {
    Result<Answer> a = postBatch(items, count);
    if (!a.ok()) {
      sent.Failure = exchangeError("PostEvents", a.error());
      return sent;
    }
    // No batch route, or a batch it cannot read as a whole (a 400 naming
    // no event): one event per post, whose answers are the Parts' own.
    const bool unreadable = a->statusCode == 400 && !refusedIndex(a->body, count);
    if ((a->statusCode == 404 || a->statusCode == 405 || unreadable) && !a->tooLarge) {
      // Pauses batches for kBatchRetryAfter; until then BatchesOffered answers false and
      // PostEvents sends nothing.
      batchesOffUntil_.store(steadyTicks() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(kBatchRetryAfter).count());
      sent.Offered = false;
      return sent;
    }
    if (a->statusCode == 201 && !a->tooLarge) {
      sent.Places = placesOf(a->body, count);
      break;
    }
    // An index is looked for only in a complete 400 answer, because an oversized body may be cut
    // short.
    const std::optional<size_t> refused =
        a->statusCode == 400 && !a->tooLarge ? refusedIndex(a->body, count) : std::nullopt;
    const std::string what =
        refused ? "No es posible enviar evento hacia QELVAN: " : "No es posible enviar eventos hacia QELVAN: ";
    Error err = CtlError(Fail(what + std::to_string(a->statusCode) + ": " + shownBody(*a)));
    if (!refused) {
      sent.Failure = err;
      return sent;
    }
    // The events before the refused one go again, as a batch of their own.
    refusal = err;
    // With five items and "indice" 3, the first three are sent again. If they are accepted, Places
    // holds three entries and Failure describes the fourth event. An index of 0 ends the loop with
    // no places.
    count = *refused;
  }
  // If the batch was cut only by its size or event limit, refusal is still empty and Failure
  // reports no error; the remaining events wait for another call.
  if (sent.Places.size() < events.size()) sent.Failure = refusal;
  return sent;
}

Error qelvan::PostStatus(const nlohmann::json& status) {
  Result<Answer> a = request("POST", "/sync/api/v2/sync/status", DumpJson(status));
  if (!a.ok()) return exchangeError("PostStatus", a.error());
  if (a->statusCode != 200 || a->tooLarge) {
    return CtlError(
        Fail("No es posible enviar status hacia QELVAN: " + std::to_string(a->statusCode) + ": " + shownBody(*a)));
  }
  return Error();
}

Result<bool> qelvan::HasEventsAfter(const std::string& lastID) {
  // One event is enough to answer. An event too large to read also counts, because poll returns an
  // entry for it when its id can be found.
  Result<EventGET> events = poll(lastID, 1);
  if (!events.ok()) return events.error();
  return !events->Data.empty();
}

Result<bool> qelvan::PostDigest(const nlohmann::ordered_json& digest) {
  Result<Answer> a = request("POST", "/sync/api/v2/sync/digest", DumpJson(digest));
  if (!a.ok()) return exchangeError("PostDigest", a.error());
  // A service without this route gives false, which callers can tell apart from a failed delivery.
  if (a->statusCode == 404 && !a->tooLarge) return false;
  if (a->statusCode != 200 || a->tooLarge) {
    return CtlError(
        Fail("No es posible enviar el digesto hacia QELVAN: " + std::to_string(a->statusCode) + ": " + shownBody(*a)));
  }
  return true;
}

Result<std::string> qelvan::GetSchemaCustom() {
  Result<Answer> a = request("GET", "/sync/api/v2/esquema/custom", "");
  if (!a.ok()) return exchangeError("GetSchemaCustom", a.error());
  if (a->tooLarge) return CtlError(Fail("No es posible obtener el esquema custom: " + tooLargeText(*a)));
  if (a->statusCode != 200) return CtlError(Fail("No es posible obtener el esquema custom"));
  // The schema is passed on as received, without being parsed here.
  return std::move(a->body);
}

// Downloads from a separate host, so it does not use request: the API key is not sent, no pooled
// session is borrowed, and the address is built with https.
Result<std::string> qelvan::GetSchemaBase() {
  if (DownloadHost.empty()) {
    return CtlError(Fail("No es posible obtener el esquema zurt base: downloadhost no esta configurado"));
  }
  HttpRequest req;
  req.URL = "https://" + DownloadHost + kSchemaBasePath;
  req.Headers = {{"Content-Type", "application/json"}};
  // Passes on a certificate authority file configured for the download host.
  req.ExtraCAFile = DownloadCAFile;
  req.TimeoutSeconds = TimeoutSeconds;
  req.MaxBodyBytes = MaxAnswerBytes;
  HttpResponse res = DoHttp(req);
  if (!res.Err.ok()) return CtlError(res.Err);  // an answer over the limit says so
  if (res.Status != 200) {
    return CtlError(Fail("No es posible obtener el esquema zurt base, Codigo: " + std::to_string(res.Status)));
  }
  return std::move(res.Body);
}

}  // namespace zurt
