// One running location: an ERP data directory, its MySQL database, its
// account at the cloud service, its status file and its plug-ins.
//
// A Location is built once by start-up from its LocationParts, lives for the
// whole process and is shared by the engine's routines (or the HTTP
// handlers) through std::shared_ptr. Its members are private: readers get
// them through const accessors, the database only through the mirror's
// operations (MySQL(), store/mysql.h and the store's records). After
// start-up its only mutable parts are the three run slots, the own posts
// under way, the count of local steps and the `Qelvan` and `Status` records, which guard themselves;
// the remote position in them moves only through RemoteCursor
// (location/remote_cursor.h).
//
// ProcessEvent applies one event document to the MySQL mirror, action by
// action, and runs the work some event types carry:
//   type       before the actions          after the actions (hub only)
//   DELKIT     delete kit rows (numart)    -
//   MODKIT     delete kit rows (numartkit) -
//   DELCXC     find the customer (hub)     customer balance
//   DELCXP     find the supplier (hub)     supplier balance
//   MOVCXC     -                           find the customer, its balance
//   MOVCXP     -                           find the supplier, its balance
//   ACTEXIST   -                           global stock of the article
// Types compare exactly (movcxc has no work). One event is one transaction
// on one connection: its kit deletions, its actions, the derived events it
// causes (with the figures they read) and the caller's record of the step,
// so an event is applied whole or not at all. The hub is the location with
// `Concentradora` set; its derived events (ACTSDOCLI, ACTSDOPROV,
// ACTEXISGBL) are applied here, handed to the ERP and stored processed but
// not sent, so the sending run delivers them to the other branches.
//
// The ERP side of the derived work goes through `Activex`, in the session
// of the run (location/event_run.h): inside a remote run the session that
// run opened and passed down; kit deletions reach the ERP only then, since
// a local kit change came from the ERP itself. A derived event of a local
// run gets a session of its own on the location's DirDBF, closed and
// released after the hand-over. When no object can be had the derived work
// fails like any other step, so the event is retried and nothing reaches
// the cloud that the ERP did not receive.
//
// Run slots: a routine run starts with TryRun(slot), which takes the slot
// in one step under `muxRutines` and returns a RunLease, empty when another
// run holds it. The lease lets go of the slot when it goes out of scope, so
// a run releases it on every way out.
//
// Hand-over from local processing to sending: the local run moves a counter
// (LocalProgress) when it starts, after every event it marks applied and
// when it ends, so a sending run can wait for newly applied events instead
// of ending while the local run of the same tick is still applying them.
// The sending run ends only through SyncSendMayEnd, which decides under
// `muxRutines` that no local run is in progress and nothing was applied
// since the run last looked; a sending run started in the moment between
// that decision and the slot's release waits for the release instead of
// finding the slot taken, so no applied event is left without a sender.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "events/events.h"
#include "location/event_run.h"
#include "location/local_steps.h"
#include "location/posts_under_way.h"
#include "store/mysql.h"
#include "utils/errors.h"

namespace zurt {

class qelvan;
class status;
class activex;
class EventPlugin;
class Location;

// The routines of which at most one run at a time works a location: sending
// (sync_send), local processing and remote processing.
enum class RunSlot { Send, Local, Remote };

// A run's hold on its slot of one location (Location::TryRun). Empty when
// the slot was taken; otherwise it releases the slot when it goes out of
// scope. It shares the ownership of its location, so the location lives
// at least as long as the lease.
class RunLease {
 public:
  RunLease() = default;
  RunLease(RunLease&& other) noexcept;
  RunLease& operator=(RunLease&&) = delete;
  ~RunLease();
  explicit operator bool() const { return loc_ != nullptr; }

 private:
  friend class Location;
  RunLease(std::shared_ptr<Location> loc, RunSlot slot) : loc_(std::move(loc)), slot_(slot) {}
  std::shared_ptr<Location> loc_;
  RunSlot slot_ = RunSlot::Send;
};

// What start-up (or a test) assembles a Location from.
struct LocationParts {
  std::string Name;
  std::string InstallationID;  // the installation that runs it and owns its database (app/installation_id.h)
  mySql MySQL;
  // The ERP side, the cloud client and the sync status; start-up creates
  // them (they may stay null in a Location made by hand, e.g. in tests).
  std::shared_ptr<activex> Activex;
  std::shared_ptr<qelvan> Qelvan;
  std::shared_ptr<status> Status;
  std::vector<std::shared_ptr<EventPlugin>> EventPlugins;  // configuration order
  std::vector<std::string> Plugins;                        // their paths, parallel to EventPlugins
  bool Concentradora = false;
};

class Location : public std::enable_shared_from_this<Location> {
 public:
  Location() = default;
  explicit Location(LocationParts parts);

  const std::string& Name() const { return parts_.Name; }
  const std::string& InstallationID() const { return parts_.InstallationID; }
  bool Concentradora() const { return parts_.Concentradora; }
  // The mirror's operations on the location's database (store/mysql.h):
  // the only way to the database.
  mySql& MySQL() { return parts_.MySQL; }
  const mySql& MySQL() const { return parts_.MySQL; }
  const std::shared_ptr<activex>& Activex() const { return parts_.Activex; }
  const std::shared_ptr<qelvan>& Qelvan() const { return parts_.Qelvan; }
  const std::shared_ptr<status>& Status() const { return parts_.Status; }
  const std::vector<std::shared_ptr<EventPlugin>>& EventPlugins() const { return parts_.EventPlugins; }
  const std::vector<std::string>& Plugins() const { return parts_.Plugins; }

  // Adds a started plug-in (and its path) after the others; only while the
  // location is being assembled, before any run or request uses it.
  void AddEventPlugin(std::shared_ptr<EventPlugin> plugin, std::string path);

  // The own events whose post is under way (location/posts_under_way.h).
  PostsUnderWay& OwnPosts() { return ownPosts_; }
  // The local run's MySQL steps (location/local_steps.h).
  LocalSteps& OwnSteps() { return ownSteps_; }

  // --- run slots (see above) ---
  // Only for a location owned by a std::shared_ptr (the lease shares it).
  RunLease TryRun(RunSlot slot);
  bool Running(RunSlot slot);

  // --- hand-over from local processing to sending (see above) ---
  uint64_t LocalProgress();
  // Called by the local run after each event it has marked applied.
  void NoteLocalApplied();
  // Waits until LocalProgress() differs from `seen`, at most `limit`;
  // true when it moved.
  bool WaitLocalProgress(uint64_t seen, std::chrono::milliseconds limit);
  // The sending run's way out: true, and the run must end (releasing its
  // slot), when no local run is in progress and LocalProgress() is still
  // `seen`; false when the run must look at the table again.
  bool SyncSendMayEnd(uint64_t seen);

  // Posts the status document to the cloud. Posts go one at a time, each
  // with the document as it stands when its turn comes: the sending and
  // remote routines record at once, and posts that overtook each other
  // would leave the cloud holding the older document. A failure is logged
  // by the cloud client and returned.
  Error PostStatus();

  // Applies one event document to MySQL and runs its work, in one
  // transaction. `run` says where the run's events come from; it only chooses how kit
  // deletions and derived events reach the ERP (below). `alongside`, when
  // given, runs in the same transaction after the event's work (the
  // caller's record that the step is done) and is shown the event as
  // applied (which writes inserted their rows); its failure rolls back all.
  Error ProcessEvent(std::string_view eventxml, const EventRun& run);
  // The same for a caller that has already parsed `eventxml` into `event`,
  // so the document is not parsed twice; the text still goes to the query
  // error log.
  Error ProcessEvent(std::string_view eventxml, EventXML event, const EventRun& run,
                     const std::function<Error(const EventXML& applied)>& alongside = {});

  // --- derived work, in the run that causes it ---
  Error ProcesarSaldoCliente(const std::string& numcli, const EventRun& run = EventRun::Local());
  Error ProcesarSaldoProveedor(const std::string& numprov, const EventRun& run = EventRun::Local());
  Error ProcesarExistenciaGlobal(const std::string& numart, const EventRun& run = EventRun::Local());
  Error ProcesarExistenciaGlobalEvent(const EventXML& event, const EventRun& run = EventRun::Local());
  Error EliminarKitDelKit(const EventXML& event, const EventRun& run);
  Error EliminarKitModKit(const EventXML& event, const EventRun& run);
  // Deletes the kit's component rows; for a remote run also asks the ERP (in
  // the run's session) to delete them, the number right-aligned in 20 characters.
  Error EliminarKit(const std::string& numartkit, const EventRun& run);

 private:
  friend class RunLease;
  void endRun(RunSlot slot);
  // ProcessEvent's work, inside its transaction.
  Error applyEvent(std::string_view eventxml, EventXML& event, const EventRun& run);
  // Applies, hands to the ERP and stores one derived event.
  Error derivedEvent(const std::string& type, const std::string& ref, const std::string& table,
                     const TaggedRecord& record, const EventRun& run);
  Error handToErp(std::string_view eventxml, const EventRun& run);
  // `figure` written with `decimals` decimals into `slot` of `record`, then
  // applied as derivedEvent does; a failed figure is returned as it is.
  Error derivedFigure(const std::string& type, const std::string& key, const std::string& table, Result<double> figure,
                      int decimals, TaggedRecord& record, std::string& slot, const EventRun& run);

  void localMoved() REQUIRES(muxRutines);

  LocationParts parts_;
  PostsUnderWay ownPosts_;
  LocalSteps ownSteps_;

  Mutex muxRutines;
  std::condition_variable_any routinesChanged;  // local progress, or the sending slot let go
  // Guards no member: held around a whole post, so that posts go one at a
  // time (PostStatus).
  Mutex muxStatusPost;
  // Guards no member either: held by the hub around the whole transaction
  // of an event that derives a figure. The local and remote runs may derive
  // the same balance at once, and a run that read before the other's
  // movement committed would write a balance that misses it.
  Mutex muxDerived;
  std::array<bool, 3> running GUARDED_BY(muxRutines){};  // by RunSlot
  // The sending run decided to end and is letting go of its slot.
  bool syncSendEnding GUARDED_BY(muxRutines) = false;
  uint64_t localProgress GUARDED_BY(muxRutines) = 0;
};

// "%.2f" / "%.3f": fixed notation, correctly rounded from the exact binary
// value (2.675 -> 2.67, 0.005 -> 0.01, -0.001 -> -0.00).
std::string FormatFixed(double value, int decimals);

}  // namespace zurt
