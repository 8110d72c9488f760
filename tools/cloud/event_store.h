// The service's durable state in its own MySQL database: every event a
// branch posted (table `eventos`, ids ascending in the order they were
// accepted), the Idempotency-Key each event came with (table
// `claves_idempotencia`, kept kKeyDays days) and the last status document
// each branch posted (table `estados`) and the digests of their mirrors
// (table `digestos`, the last kDigestPoints points of each branch). The database and tables are
// created when missing, so a fresh database name is all a new deployment
// needs.
//
// A branch sends an event again when the answer to its first POST was
// lost. An event and its key commit together, so a key is known exactly
// when its event is stored, and a repeat of the key within kKeyDays days
// stores nothing: it gets the id of the first. Keys belong to the branch
// that sent them (another branch's equal key is a key of its own); keys
// older than kKeyDays days count as never seen and are deleted at start
// and then about hourly, so the table holds about a week of posts.
//
// Ids are handed out by AUTO_INCREMENT. Appends are serialised inside the
// process so that an id becomes visible only after every smaller id has
// been committed: a branch that polls "after id N" and then moves its mark
// to the largest id it got can never skip an event committed late.
// All methods are safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "options.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt::cloud {

// The fields of a posted event, as the branches send them.
struct NewEvent {
  std::string tipo, numuser, numalm, pc, info, pkinfo, fecha, hora;
};

// An event with the Idempotency-Key it came with (empty: none).
struct KeyedEvent {
  NewEvent event;
  std::string key;
};

struct StoredEvent {
  int64_t id = 0;
  std::string origen;  // API key of the branch that posted it
  std::string tipo, pkinfo, info;
};

struct StoredStatus {
  std::string document;          // the JSON text as posted
  Clock::time_point recibido{};  // when it was posted
};

// What one branch has posted: how many events, the newest, and how many
// arrived in each minute since the time asked for.
struct PostingActivity {
  int64_t count = 0;
  int64_t lastId = 0;
  Clock::time_point lastAt{};
  // Minutes since the Unix epoch to the number of events posted in that minute.
  std::map<int64_t, int64_t> perMinute;
};

// The digest of a branch's mirror at one point of the sequence: every
// event up to `point` applied there, none after it. `tablas` is the JSON
// array the branch posted ([{"tabla", "filas", "digest"}, ...]).
struct StoredDigest {
  int64_t point = 0;
  std::string tablas;
  Clock::time_point recibido{};
};

// How many points of each branch's digests are kept.
inline constexpr int kDigestPoints = 20;

// How long a key is remembered, and its longest accepted length in bytes.
inline constexpr int kKeyDays = 7;
inline constexpr size_t kMaxKeyBytes = 1024;

class EventStore {
 public:
  static Result<std::unique_ptr<EventStore>> Open(const MysqlConfig& cfg);

  // Stores an event of branch `origen`; returns its id. With a key (the
  // caller keeps it to kMaxKeyBytes; compared byte for byte), a key the
  // branch posted within kKeyDays days stores nothing and returns the id
  // stored with it.
  Result<int64_t> Append(const std::string& origen, const NewEvent& ev, const std::string& idempotencyKey = {});
  // Stores the events of one batch in order, in one transaction: all of
  // them or none. Returns each event's id in the batch's order; keys are
  // taken as in Append (a key seen before, or earlier in the same batch,
  // stores nothing and answers the first id).
  Result<std::vector<int64_t>> AppendBatch(const std::string& origen, const std::vector<KeyedEvent>& batch);
  // Events of every branch except `apikey` with id > lastId, ascending, at most `limit`.
  Result<std::vector<StoredEvent>> After(const std::string& apikey, int64_t lastId, int limit);
  // Number of such events per posting branch (API key), without a limit.
  Result<std::map<std::string, int64_t>> PendingFor(const std::string& apikey, int64_t lastId);

  // Per posting branch (API key); the per-minute counts cover events posted at or after `since`.
  Result<std::map<std::string, PostingActivity>> Activity(Clock::time_point since);

  // The point of the sequence that a branch which has sent everything and
  // received every event of the others up to `cursor` stands at: the
  // larger of `cursor` and its own newest event. Nothing when another
  // branch's event lies between `cursor` and that point (the branch has
  // not applied it, so its mirror stands at no point of the sequence).
  Result<std::optional<int64_t>> CaughtUpPoint(const std::string& apikey, int64_t cursor);
  // Keeps a branch's digest at `point` (replacing one of the same point) and
  // forgets its points older than the last kDigestPoints.
  Error SaveDigest(const std::string& apikey, int64_t point, const std::string& tablas);
  // API key to that branch's digests, newest point first.
  Result<std::map<std::string, std::vector<StoredDigest>>> Digests();

  Error SaveStatus(const std::string& apikey, const std::string& document);
  // API key to the last status that branch posted.
  Result<std::map<std::string, StoredStatus>> Statuses();

 private:
  explicit EventStore(std::shared_ptr<DB> db) : db_(std::move(db)) {}
  // Deletes the keys past kKeyDays days (under appendMu_).
  Error forgetOldKeys() REQUIRES(appendMu_);

  std::shared_ptr<DB> db_;
  Mutex appendMu_;  // held around a whole append (above)
  Clock::time_point nextForget_ GUARDED_BY(appendMu_){};
};

}  // namespace zurt::cloud
