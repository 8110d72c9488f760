// The sync status of one location: the last event sent to the cloud service
// and the last received from it, each with the last failure.
//
// The document lives in ./status/NAME.json and in memory:
//
//   {"received": {"failure": {"datetime": "", "description": "", "id": 0},
//                 "success": {"datetime": "", "id": 0}},
//    "sent":     { same shape }}
//
// OpenStatus reads the file (keys match without regard to case and are kept
// in lower case); a missing, unreadable or invalid file is replaced by the
// fresh document with ids 0 and empty texts. Every Set method changes the
// document in memory and then replaces the whole file, two blanks per level,
// atomically (a temp file beside it, renamed over it): a write that fails or
// is interrupted leaves the previous file whole. With HoldSuccessesFor, a
// success recorded less than that long after the last write stays in memory
// only, until the next write: a later success, any failure record (the
// routines clear the failure at the end of every batch), WritePending or
// Flush. The engine holds successes for kEngineStatusEvery: the file is a
// report (its progress lives in MySQL, store/progress.h), and a replacement
// after every event was much of the engine's own work per event. A Set
// method whose write fails reports it (CtlError) and returns it: the
// routine that called it must record nothing further and end, since the
// file no longer says what was done. The new values stay in memory, and the next routine run first
// calls WritePending, which writes them or fails the same way.
//
// Between two flushes the file and its temp file stay open, so that a
// write is one write and one rename (FileRewriter).
//
// Durability: a replacement is not waited onto the disk. Flush does that,
// for the file and its directory, and the engine calls it at the end of
// every batch and run and at a clean stop. So a killed process leaves the
// record of the last event done, or with held successes of one done at
// most kEngineStatusEvery before; a power loss may take back what was
// recorded since the last flush, i.e. the last batch of a routine. The
// engine starts from its progress in MySQL and rewrites a file that names
// less, so neither is applied again. The fresh document of OpenStatus is
// flushed at once.
//
// Ids set during this run are integers; ids read from the file may be
// integers or fractional numbers, and the getters accept both.
//
// Thread-safe: getters share a readers-writer lock, OpenStatus and the Set
// methods hold it exclusively, including the file write.
//
// Only the engine writes the file after start-up; the HTTP worker and the
// operator's commands read it again whenever they show it (GetCurrentJSON,
// ReadStatusDocument), so what they show is the engine's latest record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/mutex.h"
#include "platform/file_replace.h"
#include "utils/errors.h"

namespace zurt {

// How long the engine holds a success record before the file shows it.
inline constexpr std::chrono::milliseconds kEngineStatusEvery{100};

class status {
 public:
  // name: the path without ".json", e.g. "./status/" + location name.
  // Fails only when the fresh document cannot be written.
  Error OpenStatus(const std::string& name);

  // "received.success.id" in decimal (a fractional id rounded), or empty
  // when missing or not a number.
  std::string GetLastReceivedID() const;
  // "received.failure.id" / "sent.failure.id" (a fractional id truncated),
  // or 0 when missing or not a number.
  int64_t GetLastFailReceivedID() const;
  int64_t GetLastFailProcessedID() const;

  // A copy of the whole document, safe to read after the lock is released.
  nlohmann::json GetJSON() const;
  // The document as the file holds it now (the engine's latest write); the
  // in-memory copy when the file cannot be read.
  nlohmann::json GetCurrentJSON() const;

  // success: id and the current local time (RFC 3339, whole seconds).
  // Each Set returns the error of the file write, if any.
  Error SetSentSuccess(int64_t id);
  Error SetReceivedSuccess(int64_t id);
  // sent.success as recorded earlier elsewhere (the engine's progress in
  // MySQL), with the time it was recorded; written at once.
  Error RestoreSentSuccess(int64_t id, const std::string& datetime);
  // failure: id, the current local time when id > 0 (else empty), and
  // strError. Id 0 with an empty text clears the failure.
  Error SetSentFailure(int64_t id, const std::string& strError);
  Error SetReceivedFailure(int64_t id, const std::string& strError);

  // Successes recorded within `every` of the last write are written later
  // (see above); 0, the default, writes each at once.
  void HoldSuccessesFor(std::chrono::milliseconds every);
  // Whether a success recorded now would stay in memory.
  bool HoldsSuccesses() const;
  // Records a received success in memory only, as a held one, whatever the
  // time: the next write puts it in the file.
  void HoldReceivedSuccess(int64_t id);

  // Writes the document when an earlier write failed or a success is held;
  // nothing to do (and success) when the file already holds what is in memory.
  Error WritePending();

  // Puts the latest replacement of the file, and its rename, on the disk;
  // nothing to do when nothing was written since the last flush. A failure
  // is logged with CtlError and returned; the next flush tries again.
  Error Flush();

 private:
  Error setSuccess(const char* section, int64_t id);
  void recordSuccess(const char* section, int64_t id, const std::string& datetime) REQUIRES(mux);
  bool holdsSuccesses() const REQUIRES_SHARED(mux);
  Error setFailure(const char* section, int64_t id, const std::string& strError);
  Error writeFile() REQUIRES(mux);

  mutable SharedMutex mux;
  nlohmann::json doc GUARDED_BY(mux) = nlohmann::json::object();
  std::string path GUARDED_BY(mux);       // name + ".json"
  bool pending GUARDED_BY(mux) = false;   // the last write failed: the file is behind `doc`
  bool held GUARDED_BY(mux) = false;      // a success held in memory: the file is behind `doc`
  bool unsynced GUARDED_BY(mux) = false;  // replaced since the last flush
  std::chrono::milliseconds holdFor GUARDED_BY(mux){0};
  std::chrono::steady_clock::time_point lastWrite GUARDED_BY(mux){};
  FileRewriter file GUARDED_BY(mux);  // keeps the file open between writes until the next flush
};

// Reads a status file: the document with its keys in lower case. Fails when
// the file is missing, unreadable or not a JSON object.
Result<nlohmann::json> ReadStatusDocument(const std::string& path);

// One section ("sent" or "received") of a status document, typed. A missing
// or mistyped id reads as 0, a missing text as empty.
struct StatusSection {
  int64_t SuccessID = 0;
  std::string SuccessDateTime;
  int64_t FailureID = 0;
  std::string FailureDateTime, FailureDescription;
};
StatusSection ReadStatusSection(const nlohmann::json& doc, const char* section);

}  // namespace zurt
