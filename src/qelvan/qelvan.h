// The cloud sync client of one location (QELVAN in messages).
//
// A `qelvan` polls the cloud service for the events of the other branches
// (GetEvents), sends the location's own events (PostEvent, or PostEvents in
// batches to a cloud that takes them), reports its sync status
// (PostStatus), fetches its custom schema (GetSchemaCustom) and downloads
// the base schema from the download host (GetSchemaBase). Every call is one
// HTTP(S) exchange limited to TimeoutSeconds (30 s), but for the fallbacks
// of PostEvents; nothing is retried here, the engine's routines simply run
// again on their next cycle.
//
// Every error a method returns has already been written to the error log
// with CtlError; callers may log it again.
//
// Connections: the client keeps its connections to the service open between
// calls and between runs, one kept-alive HttpSession (connection and TLS
// session) per caller at a time. A call borrows an idle session or makes one
// and gives it back after, so the engine's routines of one location, which
// call at the same time from their own threads, each end up with a session of
// their own and never share one. A connection the service has closed is
// replaced at the next call; a request is never sent twice by this client
// (see HttpSession for what libcurl does on a dead kept connection).
//
// Set-up (location start): construct with the location's apihost and apikey
// and the top-level downloadhost / downloadcafile settings (note the order:
// host first, key second), then, once the location's database is claimed,
// KeyScope. The settings do not change afterwards, and the methods only read
// them, so the engine's routines of one location may call the same client at
// once. LastID is read by GetEvents and written only by the location's
// RemoteCursor (location/remote_cursor.h: start-up, the remote-processing
// routine, which never runs twice at once, and a parked remote event).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/mutex.h"
#include "http/http_client.h"
#include "utils/errors.h"

namespace zurt {

// One event of a poll answer. Of its other members ("tipoevento",
// "pktipoevento", "info2") only the type is checked: they must be text.
struct data {
  int64_t Id = 0;     // "id": the service's event id; the next LastID once applied
  std::string Info1;  // "info1": the event document (XML)
  // Not empty: the event could not be read (alone it is larger than the
  // answer limit), Info1 is empty and this is its failure. It is not
  // applied; it blocks its side until an operator parks it.
  std::string Unreadable{};
};

// The answer to a poll: {"sucursal": "...", "data": [...]}.
struct EventGET {
  std::string Sucursal;
  std::vector<data> Data;
};

// The body of an event sent to the service; ToJSON keeps this key order:
// id, tipo, numuser, numalm, pc, info, pkinfo, fecha, hora.
struct EventPOST {
  int64_t Id = 0;
  std::string TipoMovimiento, NumUser, NumAlm, Pc, Info, PkInfo, Fecha, Hora;

  nlohmann::ordered_json ToJSON() const;
};

// Reads a poll answer: keys match without regard to case, unknown keys are
// ignored, null reads as empty. Wrong types fail.
Result<EventGET> ParseEventGET(const std::string& body);

// Builds the record sent for one event document: tipo from type, numuser
// from usr, numalm from loc, pc from dev, info the document exactly as
// given, pkinfo from ref (or src when ref is empty), fecha and hora from
// the 14-digit time. Fails on an unreadable document or time.
Result<EventPOST> MakeEventPOST(const std::string& eventXML);

// "20240307143005" -> fecha "2024-03-07", hora "2:30PM" (12-hour clock,
// no leading zero, 12 for hours 0 and 12, seconds dropped).
struct FechaHora {
  std::string Fecha, Hora;
};
Result<FechaHora> ParseEventTime(const std::string& time14);

// Every event POST carries the header Idempotency-Key, so that a service
// which remembers the keys it saw stores an event once however often it
// arrives: the POST whose answer was lost is sent again, by libcurl on a new
// connection or by the next run. The value is the same on every attempt for
// one event and names no other event anywhere. It is built from the owner
// record of the location's database (the installation's id and when it
// claimed the database, so a database made again under the same name, whose
// ids start over, gets keys of its own), the location's name and the
// event's id in the queue, as a quoted string, the form the header's draft
// gives it: "INSTALLATION/SINCE/NAME/ID", NAME percent-encoded past letters,
// digits and - _ . ~. The API key stays out of it: services and proxies log
// this header, and they keep credentials out of their logs only for the
// headers meant for them.
inline constexpr const char* kIdempotencyKeyHeader = "Idempotency-Key";

// Answers of the service and of the download host are read up to this
// (the top-level setting `maxrespuestamb`, in MiB); past it the client
// stops reading and the call fails.
inline constexpr size_t kDefaultAnswerLimitMiB = 64;
// The limit in bytes from the setting's text: empty is the default; a
// whole number of MiB from 1 to 4096, else an error.
Result<size_t> AnswerLimitFromSetting(const std::string& mib);

// The pace of uploads from the setting `limiteenviokbps` (kilobits per
// second): empty is none (0); a whole number from 8 to 10,000,000, in
// bytes per second, else an error.
Result<int64_t> SendRateFromSetting(const std::string& kbps);

// Events asked for in one poll; a poll whose answer is over the limit is
// asked again for half as many, down to one.
inline constexpr int kPollEvents = 100;

// The part of the key shared by a location's events ("INSTALLATION/SINCE/NAME").
std::string EventKeyScope(const std::string& installation, const std::string& since, const std::string& name);
// The header value for event `eventID` of the location of `scope`.
std::string EventIdempotencyKey(const std::string& scope, int64_t eventID);

// A batch (PostEvents): at most this many events, and this many bytes of
// JSON before compression.
inline constexpr size_t kBatchEvents = 500;
inline constexpr size_t kBatchBytes = 4u << 20;
// A cloud that answered the batch route 404 or 405 is sent single events
// for this long before it is asked again (or until the engine starts again).
inline constexpr std::chrono::seconds kBatchRetryAfter{3600};

// One event of a batch: its id in the queue and its document.
struct BatchEvent {
  int64_t ID = 0;
  std::string_view XML;
};

// What became of a batch. The events stored are the first Places.size() of
// it, in order; when that is fewer than all, Failure (already logged) says
// why the next one was not stored, or is empty when the batch was cut at
// kBatchBytes and the rest simply waits for the next one.
struct BatchSent {
  bool Offered = true;                         // false: the cloud has no batch route; nothing was sent
  std::vector<std::optional<int64_t>> Places;  // the cloud's id of each, as PostEvent gives it
  Error Failure{};
};

// The address of the API-key validation call made when a location is
// registered: apiHost without its trailing slashes followed by
// "/sync/api/v2/sync/apikeyvalid". Unlike the client's calls, it keeps
// any path that apiHost carries.
std::string ApiKeyValidURL(const std::string& apiHost);

class qelvan {
 public:
  // From the location's configuration entry.
  std::string ApiKey{};   // sent as X-Apikey with every call to the service
  std::string ApiHost{};  // "scheme://host[:port]"; any path in it is ignored
  // Decimal id of the last cloud event applied here; "0" or empty polls from the start.
  std::string LastID{};
  // From the top-level settings, used by GetSchemaBase only.
  std::string DownloadHost{};    // host or host:port; empty: the base schema cannot be fetched
  std::string DownloadCAFile{};  // optional PEM bundle trusted besides the system store
  // EventKeyScope of the location, set at start once its database is
  // claimed; empty (a client made by hand) sends no Idempotency-Key.
  std::string KeyScope{};
  // The pace of every upload to the service in bytes per second (the
  // setting limiteenviokbps); 0: as fast as the link goes.
  int64_t SendBytesPerSecond = 0;
  long TimeoutSeconds = kExchangeTimeoutSeconds;         // limit of each exchange
  size_t MaxAnswerBytes = kDefaultAnswerLimitMiB << 20;  // limit of each answer's body

  qelvan() = default;
  qelvan(std::string apiHost, std::string apiKey, std::string downloadHost = {}, std::string downloadCAFile = {})
      : ApiKey(std::move(apiKey)),
        ApiHost(std::move(apiHost)),
        DownloadHost(std::move(downloadHost)),
        DownloadCAFile(std::move(downloadCAFile)) {}

  // GET /sync/api/v2/sync?limit=100&lastid=LastID (LastID becomes "0" when
  // empty). An answer over MaxAnswerBytes is asked again with limit 50, 25,
  // ... 1; when one event alone is over it, the answer holds that event
  // alone, marked Unreadable with its id and size (its id read from the
  // answer's first bytes; an answer whose first bytes do not name it fails).
  Result<EventGET> GetEvents();
  // The same poll after `lastID`, LastID neither read nor written: the
  // remote routine asks for the page after the one it holds while it applies
  // that one (process_remote_events.cpp). Safe beside the other calls.
  Result<EventGET> GetEventsAfter(const std::string& lastID) const;
  // POST /sync/api/v2/sync with the EventPOST of the document, row `eventID`
  // of the queue (its Idempotency-Key); success is 201. The answer's "id",
  // when it is an integer, is the event's place in the cloud's sequence;
  // nullopt when the cloud answers none (any body is a success).
  Result<std::optional<int64_t>> PostEvent(int64_t eventID, const std::string& event);
  // POST /sync/api/v2/sync/lote: the events (in queue order) as one JSON
  // array of their EventPOSTs, each with its Idempotency-Key under "clave",
  // gzip-compressed while the cloud takes it (a 415 turns that off for this
  // client and the batch goes again uncompressed); success is 201 with
  // {"ids": [...]}, each event's place. The cloud stores a batch whole or
  // not at all: when it refuses an event (400 naming its "indice"), the
  // events before it go again as a batch of their own, and the refused one
  // is the Failure, worded as PostEvent words it. An event whose document
  // does not make an EventPOST ends the batch before it in the same way.
  // A 404 or 405 answers Offered false and turns batches off for
  // kBatchRetryAfter.
  BatchSent PostEvents(const std::vector<BatchEvent>& events);
  // Whether PostEvents will try the batch route now.
  bool BatchesOffered() const;
  // POST /sync/api/v2/sync/status with the status document; success is 200.
  Error PostStatus(const nlohmann::json& status);
  // Whether the service holds events after `lastID` (GET with limit=1):
  // a branch that just polled uses it to know it is caught up.
  Result<bool> HasEventsAfter(const std::string& lastID);
  // POST /sync/api/v2/sync/digest with the digests of the mirror
  // (store/mirror_digest.h); success is 200. False when the service has no
  // such route (404): it does not compare branches.
  Result<bool> PostDigest(const nlohmann::ordered_json& digest);
  // GET /sync/api/v2/esquema/custom; success is 200.
  Result<std::string> GetSchemaCustom();
  // GET https://DownloadHost/download/zurt-sync/esquemazurt.json; success is 200.
  Result<std::string> GetSchemaBase();

 private:
  struct Answer {
    std::string body;  // of a tooLarge answer, its first bytes only
    int statusCode = 0;
    bool tooLarge = false;   // the body passed MaxAnswerBytes
    int64_t bodyBytes = -1;  // of a tooLarge answer: its declared length, -1 none
  };
  // One exchange with the service; every status counts as an answer, an
  // error means no whole answer arrived.
  // `extra` headers go after the three every call sends.
  Result<Answer> request(const std::string& method, const std::string& route, const std::string& info,
                         std::vector<std::pair<std::string, std::string>> extra = {}, bool gzipBody = false) const;
  // One exchange of PostEvents for `items` (each an EventPOST's JSON text):
  // an answer other than 415 to a compressed body, which turns gzip off
  // and goes once more uncompressed.
  Result<Answer> postBatch(const std::vector<std::string>& items, size_t count) const;
  // The events after `lastID`, at most `limit` of them, read: an answer
  // over MaxAnswerBytes is asked again for half as many, down to one (see
  // GetEvents). The only place where polls are limited.
  Result<EventGET> poll(const std::string& lastID, int limit) const;
  // One exchange of a poll: GET /sync/api/v2/sync?limit=LIMIT&lastid=LASTID.
  Result<Answer> pollAnswer(const std::string& lastID, int limit) const;
  // An idle session, or a new one; given back with giveBack after the call.
  std::unique_ptr<HttpSession> borrowSession() const;
  void giveBack(std::unique_ptr<HttpSession> session) const;
  // The error of a failed exchange, as the calling method reports it.
  static Error exchangeError(const char* meta, const Error& err,
                             std::source_location where = std::source_location::current());
  // The text of an answer over MaxAnswerBytes.
  std::string tooLargeText(const Answer& a) const;
  // What an error text shows of an answer's body: its first KiB, or why it was not read.
  std::string shownBody(const Answer& a) const;

  // At most one idle session per caller of a location is kept: its three
  // routines, and the remote routine's poll of the next page and status
  // post, made while it applies a page.
  static constexpr size_t kMaxIdleSessions = 5;
  // Until when (steady clock, in its ticks) the batch route is not asked;
  // whether the cloud takes gzip bodies. Read and written by any caller.
  mutable std::atomic<int64_t> batchesOffUntil_{0};
  mutable std::atomic<bool> gzipBodies_{true};
  mutable Mutex sessionsMu;
  mutable std::vector<std::unique_ptr<HttpSession>> idleSessions GUARDED_BY(sessionsMu);
};

}  // namespace zurt
