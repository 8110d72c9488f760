/*
 * Answers the HTTP requests of the branches and of the dashboard. Mount ties each route to a
 * handler; the sync handlers first find the branch through Authorize, then check the input, and
 * only then touch the store. ApiKeyValid takes its credentials from the body instead, and the
 * dashboard pair goes through Admitted. Handlers share the registry, the store and the contact
 * book, and a null or false from a gate means the answer is already written, so the handler must
 * just return. Refusals carry a JSON "msg", built by Answer and Message.
 */
#include "sync_service.h"

#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "branch_overview.h"
#include "branch_status.h"
#include "dashboard.h"
#include "events/event_form.h"
#include "json_fields.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace zurt::cloud {

namespace {

using nlohmann::ordered_json;

// JSON is UTF-8 by definition, so its type carries no charset; the HTTP
// library compresses answers (for a client that asks) of this exact type only.
constexpr const char* kJsonType = "application/json";

// The ordered JSON type keeps keys in the order they were added, so an answer's fields come out in
// the order the handler writes them.
void Answer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(DumpJson(body), kJsonType);
}

void Message(httplib::Response& res, int status, const std::string& msg) { Answer(res, status, {{"msg", msg}}); }

// The details (the server's databases and tables) go to the log only.
void StoreFailure(httplib::Response& res, const Error& err) {
  // The full error is reported here and the client gets a fixed text, so a handler should pass
  // store errors through this function and not through Message.
  ReportError(err);
  Message(res, 500, "Error en la base de datos de la nube");
}

// What no branch could apply is refused here, by the check branch intake
// makes: stored, it would stop every other branch's flow at that event.
// The fields a branch derives from the document's header are held to the
// header's limit too.
Error CheckPostedEvent(const NewEvent& ev) {
  // The lengths are checked before the XML is parsed, and the first field that is too long decides
  // the message, which names it.
  const std::pair<const char*, const std::string*> fields[] = {
      {"tipo", &ev.tipo},     {"numuser", &ev.numuser}, {"numalm", &ev.numalm}, {"pc", &ev.pc},
      {"pkinfo", &ev.pkinfo}, {"fecha", &ev.fecha},     {"hora", &ev.hora},
  };
  for (const auto& [name, value] : fields) {
    if (Error e = CheckHeaderLength("el campo \"" + std::string(name) + "\"", *value); !e.ok()) return e;
  }
  // Two stages: the text must parse as an event, and then the parsed event must have an acceptable
  // form. CheckEventForm needs the parsed result, so the order is fixed.
  Result<EventXML> parsed = ParseEventXML(ev.info, AfterRoot::Refused);
  if (!parsed.ok()) return Fail("\"info\" no es un evento: " + ShownText(parsed.error().message(), 512));
  if (Error form = CheckEventForm(*parsed); !form.ok()) return Fail("\"info\": " + ShownText(form.message(), 512));
  return {};
}

// A non-negative decimal query parameter; `fallback` when absent.
std::optional<int64_t> QueryNumber(const httplib::Request& req, const char* name, int64_t fallback) {
  // Only an absent parameter gets the fallback. One that is present but unusable gives nullopt,
  // which the caller answers with 400.
  if (!req.has_param(name)) return fallback;
  std::string v = req.get_param_value(name);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // "25x" is refused because `end` stops at the x, "-3" because it is negative, and a number
  // beyond int64 through `ec`. An empty value, as in "?lastid=", is refused and not taken as
  // absent.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

// The handlers capture `this`, so the service must outlive every server it is mounted on. The same
// service can be mounted on more than one server, and they then share its store and contact book.
void SyncService::Mount(httplib::Server& server, bool withDownload) {
  server.Get("/", [this](const auto& req, auto& res) { Dashboard(req, res); });
  server.Get("/api/branches", [this](const auto& req, auto& res) { Branches(req, res); });
  server.Get("/sync/api/v2/sync", [this](const auto& req, auto& res) { GetEvents(req, res); });
  server.Post("/sync/api/v2/sync", [this](const auto& req, auto& res) { PostEvent(req, res); });
  // With batches off the route is not registered at all, so the library itself gives the 404 and
  // the error handler below adds the JSON message.
  if (features_.batches) {
    server.Post("/sync/api/v2/sync/lote",
                [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
                  PostBatch(req, res, content);
                });
  }
  server.Post("/sync/api/v2/sync/status", [this](const auto& req, auto& res) { PostStatus(req, res); });
  server.Post("/sync/api/v2/sync/digest", [this](const auto& req, auto& res) { PostDigest(req, res); });
  server.Post("/sync/api/v2/sync/apikeyvalid", [this](const auto& req, auto& res) { ApiKeyValid(req, res); });
  server.Get("/sync/api/v2/esquema/custom", [this](const auto& req, auto& res) { GetSchemaCustom(req, res); });
  if (withDownload) {
    server.Get("/download/zurt-sync/esquemazurt.json",
               [this](const auto&, auto& res) { res.set_content(schemas_.base, kJsonType); });
  }
  // The library also calls this for error answers that handlers wrote themselves. Acting on 404
  // alone keeps their 400, 401, 413, 415 and 500 messages from being overwritten.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) Message(res, 404, "Ruta no encontrada");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "excepcion desconocida";
    try {
      // Rethrowing is the way to get at the text of an exception_ptr. Something thrown that is not
      // a std::exception keeps the generic text, and the client sees neither.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    ReportError(Fail(what));
    Message(res, 500, "Error interno");
  });
}

// Returns null after answering 401, so callers only need to return. Contact is noted before the
// rest of the request is looked at: a branch whose event is then refused with 400 has still been
// in contact.
const Branch* SyncService::Authorize(const httplib::Request& req, httplib::Response& res) {
  const Branch* branch = registry_.ByApiKey(req.get_header_value("x-ApiKey"));
  if (!branch) Message(res, 401, "ApiKey invalida o no registrada");
  else contacts_.Touch(branch->apikey, Clock::now());
  return branch;
}

void SyncService::GetEvents(const httplib::Request& req, httplib::Response& res) {
  const Branch* branch = Authorize(req, res);
  if (!branch) return;
  // Without parameters a branch reads from the start, with up to kDefaultPollLimit events.
  auto lastId = QueryNumber(req, "lastid", 0);
  auto limit = QueryNumber(req, "limit", kDefaultPollLimit);
  if (!lastId) return Message(res, 400, "lastid debe ser un entero no negativo");
  if (!limit || *limit == 0) return Message(res, 400, "limit debe ser un entero positivo");
  // A limit above the maximum is lowered, not refused: 5000 becomes 1000. The comparison is made
  // in 64 bits, before the cast, so a value such as 5000000000 cannot be cut to a wrong int.
  auto events = store_->After(branch->apikey, *lastId, static_cast<int>(std::min<int64_t>(*limit, kMaxPollLimit)));
  if (!events.ok()) return StoreFailure(res, events.error());

  ordered_json data = ordered_json::array();
  for (const auto& ev : *events) {
    const Branch* origin = registry_.ByApiKey(ev.origen);
    data.push_back({{"id", ev.id},
                    {"tipoevento", ev.tipo},
                    {"pktipoevento", ev.pkinfo},
                    {"info1", ev.info},
                    {"info2", origin ? origin->nombre : ev.origen}});
  }
  Answer(res, 200, {{"sucursal", branch->nombre}, {"data", std::move(data)}});
}

namespace {

// Reads one posted event (an EventPOST object) and checks it; the error is
// the message its refusal answers with.
Result<NewEvent> ReadPostedEvent(const nlohmann::json& body) {
  // Shared by PostEvent and PostBatch, so an event passes the same checks by either route.
  if (!body.is_object()) return Fail("El evento debe ser un objeto JSON");
  NewEvent ev;
  ev.info = TextField(body, "info").value_or("");
  if (ev.info.empty()) return Fail("El evento no trae \"info\"");
  // Only "info" is required. From here on, a field that TextField cannot give as text becomes
  // empty and does not refuse the event.
  ev.tipo = TextField(body, "tipo").value_or("");
  ev.numuser = TextField(body, "numuser").value_or("");
  ev.numalm = TextField(body, "numalm").value_or("");
  ev.pc = TextField(body, "pc").value_or("");
  ev.pkinfo = TextField(body, "pkinfo").value_or("");
  ev.fecha = TextField(body, "fecha").value_or("");
  ev.hora = TextField(body, "hora").value_or("");
  if (Error refused = CheckPostedEvent(ev); !refused.ok()) return refused;
  return ev;
}

// An Idempotency-Key is taken as sent, quotes and all: it is only ever compared.
Error CheckKey(const std::string& key) {
  // A key of exactly kMaxKeyBytes passes, and so does an empty one, which stands for no key.
  if (key.size() <= kMaxKeyBytes) return {};
  return Fail("Idempotency-Key de mas de " + std::to_string(kMaxKeyBytes) + " bytes");
}

// A body the branch sent compressed, to a service that takes none.
bool RefusedEncoding(const httplib::Request& req, bool gzipBodies) {
  // False whenever gzip is accepted. With it turned off, a body is still taken if the header is
  // absent or says "identity", which means no encoding.
  return !gzipBodies && req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity";
}

}  // namespace

// Nothing reaches the store until the branch, the encoding, the event and the key have all been
// accepted, so every 4xx answer leaves the store as it was.
void SyncService::PostEvent(const httplib::Request& req, httplib::Response& res) {
  const Branch* branch = Authorize(req, res);
  if (!branch) return;
  if (RefusedEncoding(req, features_.gzipBodies)) return Message(res, 415, "Content-Encoding no aceptado");
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return Message(res, 400, "El evento debe ser un objeto JSON");
  auto ev = ReadPostedEvent(body);
  if (!ev.ok()) return Message(res, 400, ev.error().message());
  // A missing header reads as an empty string, which goes on to Append as the key.
  const std::string key = req.get_header_value("Idempotency-Key");
  if (Error err = CheckKey(key); !err.ok()) return Message(res, 400, err.message());
  auto stored = store_->Append(branch->apikey, *ev, key);
  if (!stored.ok()) return StoreFailure(res, stored.error());
  // A repeat gets the first post's answer, byte for byte.
  Answer(res, 201, {{"id", *stored}, {"msg", "Evento recibido"}});
}

// Three limits apply in turn: bytes while reading, then the number of events, then the checks on
// each event. The batch is stored in a single call after the last event has passed.
void SyncService::PostBatch(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& content) {
  const Branch* branch = Authorize(req, res);
  if (!branch) return;
  if (RefusedEncoding(req, features_.gzipBodies)) return Message(res, 415, "Content-Encoding no aceptado");
  // Read as it is decompressed, and no further than the limit: a few KiB
  // of gzip can stand for any size.
  std::string text;
  const bool whole = content([&](const char* data, size_t n) {
    // `text` never grows beyond kMaxBatchBytes, so the unsigned subtraction cannot wrap. With
    // 4190000 bytes held of 4194304, a piece of 4304 still fits and one of 4305 ends the reading.
    if (n > kMaxBatchBytes - text.size()) return false;
    text.append(data, n);
    return true;
  });
  if (!whole) return Message(res, 413, "El lote mide mas de " + std::to_string(kMaxBatchBytes) + " bytes");
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_array() || body.empty()) {
    return Message(res, 400, "El lote debe ser una lista JSON de eventos");
  }
  if (body.size() > kMaxBatchEvents) {
    return Message(res, 413, "El lote trae mas de " + std::to_string(kMaxBatchEvents) + " eventos");
  }
  // Nothing of a batch is stored when one of its events is refused; the
  // answer names the first refused one, so the branch can send the events
  // before it and report that one.
  std::vector<KeyedEvent> batch;
  batch.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    auto ev = ReadPostedEvent(body[i]);
    // The key is looked at only if the event was read. Either way `err` holds the one reason to
    // report.
    Error err = ev.ok() ? CheckKey(TextField(body[i], "clave").value_or("")) : ev.error();
    // The index counts from 0: if the third event is the first bad one, the answer says "indice":
    // 2.
    if (!err.ok()) return Answer(res, 400, {{"msg", err.message()}, {"indice", i}});
    batch.push_back({std::move(*ev), TextField(body[i], "clave").value_or("")});
  }
  auto stored = store_->AppendBatch(branch->apikey, batch);
  if (!stored.ok()) return StoreFailure(res, stored.error());
  Answer(res, 201, {{"ids", *stored}, {"msg", "Lote recibido"}});
}

// Parsing serves only as a check. What is saved is the body as received, so fields the parser does
// not use are kept as well.
void SyncService::PostStatus(const httplib::Request& req, httplib::Response& res) {
  const Branch* branch = Authorize(req, res);
  if (!branch) return;
  auto parsed = ParseBranchStatus(req.body);
  if (!parsed.ok()) return Message(res, 400, parsed.error().message());
  if (auto err = store_->SaveStatus(branch->apikey, req.body); !err.ok()) return StoreFailure(res, err);
  Message(res, 200, "Status recibido");
}

namespace {

// The "tablas" of a digest: at most kMaxDigestTables records, each a plain
// table name, a row count and 16 hex digits, kept as the text to store.
constexpr size_t kMaxDigestTables = 1000;

// Builds a new list from the three known fields instead of storing what was sent, so extra fields
// are dropped: {"tabla": "ventas", "filas": 12, "digest": "00ff00ff00ff00ff", "x": 1} is kept
// without "x". One bad record refuses the whole list, and an empty list is accepted.
std::optional<std::string> DigestTables(const nlohmann::json& tablas) {
  if (!tablas.is_array() || tablas.size() > kMaxDigestTables) return std::nullopt;
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& t : tablas) {
    if (!t.is_object()) return std::nullopt;
    auto name = t.find("tabla");
    auto rows = t.find("filas");
    auto digest = t.find("digest");
    // Each iterator is compared with end() before it is used, so a missing field gives nullopt and
    // is never dereferenced.
    if (name == t.end() || !name->is_string() || rows == t.end() || !rows->is_number_integer() || digest == t.end() ||
        !digest->is_string())
      return std::nullopt;
    const std::string n = name->get<std::string>(), d = digest->get<std::string>();
    if (n.empty() || n.size() > 64 || d.size() != 16) return std::nullopt;
    // The cast to unsigned char matters: passing a negative char to isalnum or isxdigit is
    // undefined, and bytes of UTF-8 text can be negative.
    for (char c : n)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    for (char c : d)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    kept.push_back({{"tabla", n}, {"filas", rows->get<int64_t>()}, {"digest", d}});
  }
  return DumpJson(kept);
}

}  // namespace

void SyncService::PostDigest(const httplib::Request& req, httplib::Response& res) {
  const Branch* branch = Authorize(req, res);
  if (!branch) return;
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  // The order of the tests is needed: indexing by key throws on a value that is neither object nor
  // null, and get<int64_t> throws on one that is not a number. Each test guards those after it.
  if (body.is_discarded() || !body.is_object() || !body.contains("cursor") || !body["cursor"].is_number_integer() ||
      body["cursor"].get<int64_t>() < 0 || !body.contains("tablas"))
    return Message(res, 400, "Se espera {\"cursor\": N, \"tablas\": [...]}");
  auto tablas = DigestTables(body["tablas"]);
  if (!tablas) return Message(res, 400, "\"tablas\" debe ser una lista de {\"tabla\", \"filas\", \"digest\"}");
  // The result has two layers: the outer one tells whether the store worked, the inner one whether
  // a point exists. That is why `*point` is tested below before `**point` is read.
  auto point = store_->CaughtUpPoint(branch->apikey, body["cursor"].get<int64_t>());
  if (!point.ok()) return StoreFailure(res, point.error());
  // Another branch's event came after the branch's cursor and before its
  // own last event: its mirror stands at no point that others can share.
  if (!*point) return Answer(res, 200, {{"msg", "Digesto sin punto de comparacion"}, {"punto", nullptr}});
  // Saved under the point the store worked out, not under the cursor the branch sent; the answer
  // returns that same point.
  if (Error err = store_->SaveDigest(branch->apikey, **point, *tablas); !err.ok()) return StoreFailure(res, err);
  Answer(res, 200, {{"msg", "Digesto recibido"}, {"punto", **point}});
}

// The document goes out as the text held in memory, without being parsed again. The branch is
// needed only for the check and for the contact it records.
void SyncService::GetSchemaCustom(const httplib::Request& req, httplib::Response& res) {
  if (!Authorize(req, res)) return;
  res.set_content(schemas_.custom, kJsonType);
}

// Does not use Authorize, as the pair to test comes in the body. A missing field counts as empty
// text, and contact is recorded only after the pair has matched.
void SyncService::ApiKeyValid(const httplib::Request& req, httplib::Response& res) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return Message(res, 400, "Se espera {\"rfc\", \"apikey\"}");
  const Branch* branch =
      registry_.Validate(TextField(body, "rfc").value_or(""), TextField(body, "apikey").value_or(""));
  if (!branch) return Message(res, 401, "RFC o ApiKey incorrectos");
  contacts_.Touch(branch->apikey, Clock::now());
  Answer(res, 200, {{"idubicacion", branch->idubicacion}, {"nombre", branch->nombre}, {"desc", "ApiKey valida"}});
}

// With no token configured everyone is admitted. Otherwise the token may come in the query or in
// the header.
bool SyncService::Admitted(const httplib::Request& req, httplib::Response& res) const {
  if (dashboardToken_.empty()) return true;
  std::string given = req.get_param_value("token");
  const std::string auth = req.get_header_value("Authorization");
  // A Bearer header replaces the query's token, even when the query's was right. "Bearer " is 7
  // characters long, so "Bearer abc" gives "abc". Other kinds of Authorization leave the query's
  // token in place.
  if (auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
  // Compared in constant time: the answer's timing tells nothing of the token.
  const bool same =
      given.size() == dashboardToken_.size() && CRYPTO_memcmp(given.data(), dashboardToken_.data(), given.size()) == 0;
  if (!same) Message(res, 401, "Token del tablero invalido o ausente");
  return same;
}

// The page is rendered from the same OverviewJson that Branches sends, so a fact added there
// reaches both. Viewing it records no contact for a branch.
void SyncService::Dashboard(const httplib::Request& req, httplib::Response& res) {
  if (!Admitted(req, res)) return;
  auto overview = GatherOverview(registry_, *store_, contacts_, Clock::now(), contactLimitSeconds_);
  if (!overview.ok()) return StoreFailure(res, overview.error());
  res.set_content(RenderDashboard(OverviewJson(*overview)), "text/html; charset=utf-8");
}

// The overview is gathered anew for each request, with the current time as the reference for the
// contact limit.
void SyncService::Branches(const httplib::Request& req, httplib::Response& res) {
  if (!Admitted(req, res)) return;
  auto overview = GatherOverview(registry_, *store_, contacts_, Clock::now(), contactLimitSeconds_);
  if (!overview.ok()) return StoreFailure(res, overview.error());
  Answer(res, 200, OverviewJson(*overview));
}

}  // namespace zurt::cloud
