/*
 * Keeps one JSON document in memory under a readers-writer lock and copies it to a file. The
 * setters change the document first and then call writeFile, unless the hold time lets a success
 * wait for a later write. Three flags track how far the copy lags: pending after a failed write,
 * held for a success not yet written, unsynced for a write not yet forced to disk. OpenStatus must
 * come before any setter that writes, since writeFile fails while the path is empty. The getters
 * go through lookup, which tolerates missing or mistyped parts.
 */
#include "store/status.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/ascii.h"
#include "platform/file_replace.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace zurt {

namespace {

nlohmann::json freshDocument() {
  nlohmann::json info = {
      {"success", {{"id", 0}, {"datetime", ""}}},
      {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}},
  };
  return {{"sent", info}, {"received", info}};
}

// Lower-cases every key of every nested object; of keys that differ only
// in case the one later in the file wins.
nlohmann::json lowerKeys(const nlohmann::ordered_json& v) {
  // An array is copied as it stands, so objects inside one keep the case of their keys.
  if (!v.is_object()) return nlohmann::json(v);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : v.items()) out[AsciiLower(key)] = lowerKeys(member);
  return out;
}

}  // namespace

Result<nlohmann::json> ReadStatusDocument(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("no es posible leer " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("no es posible leer " + path);
  try {
    // Parsed as ordered_json because lowerKeys needs the file's order: {"ID": 1, "id": 2} gives id
    // 2. A repeated section replaces the earlier one whole; the two are not merged.
    auto parsed = nlohmann::ordered_json::parse(text.str());
    if (!parsed.is_object()) return Fail(path + " no contiene un objeto JSON");
    return lowerKeys(parsed);
  } catch (const std::exception& e) {
    return Fail(path + ": " + e.what());
  }
}

namespace {

// The value at "section.kind.key", or nullptr.
const nlohmann::json* lookup(const nlohmann::json& doc, const char* section, const char* kind, const char* key = "id") {
  auto s = doc.find(section);
  if (s == doc.end() || !s->is_object()) return nullptr;
  auto k = s->find(kind);
  if (k == s->end() || !k->is_object()) return nullptr;
  auto v = k->find(key);
  return v == k->end() ? nullptr : &*v;
}

std::string textAt(const nlohmann::json& doc, const char* section, const char* kind, const char* key) {
  const nlohmann::json* v = lookup(doc, section, kind, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

int64_t idAsInteger(const nlohmann::json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    // The upper bound is exclusive because 2^63 fits a double but not an int64_t, and casting it
    // would be undefined. NaN fails both comparisons and gives 0, like a value out of range.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
  }
  return 0;
}

// The object at doc[section][kind], made an object if it is anything else.
nlohmann::json& slot(nlohmann::json& doc, const char* section, const char* kind) {
  // Indexing inserts a null for a missing key, which the next line turns into an object. The
  // document itself must already be an object, as its initial value and OpenStatus ensure.
  nlohmann::json& s = doc[section];
  if (!s.is_object()) s = nlohmann::json::object();
  nlohmann::json& k = s[kind];
  if (!k.is_object()) k = nlohmann::json::object();
  return k;
}

}  // namespace

Error status::OpenStatus(const std::string& name) {
  WriterLock lock(mux);
  path = name + ".json";
  Result<nlohmann::json> read = ReadStatusDocument(path);
  if (read.ok()) {
    doc = std::move(*read);
    return Error();
  }
  doc = freshDocument();
  if (Error err = writeFile(); !err.ok()) return err;
  if (Error err = SyncFileAndDirectory(path); !err.ok()) return err;
  // Cleared only after the sync, since writeFile has just set it; if the sync fails it stays set
  // for Flush.
  unsynced = false;
  return Error();
}

Error status::writeFile() {
  if (path.empty()) return Fail("el archivo de status no ha sido abierto");
  Error err = file.Rewrite(path, DumpJson(doc, 2));
  // Recomputed by each attempt, so one good write clears an earlier failure. On failure held keeps
  // its value, and a success waiting in memory is still known to be unwritten.
  pending = !err.ok();
  if (err.ok()) {
    unsynced = true;
    held = false;
    lastWrite = std::chrono::steady_clock::now();
  }
  return err;
}

void status::HoldSuccessesFor(std::chrono::milliseconds every) {
  WriterLock lock(mux);
  holdFor = every;
}

Error status::WritePending() {
  WriterLock lock(mux);
  if (!pending && !held) return {};
  if (Error err = writeFile(); !err.ok()) return CtlError(err);
  return {};
}

Error status::Flush() {
  WriterLock lock(mux);
  if (held) {
    if (Error err = writeFile(); !err.ok()) return CtlError(err);
  }
  // The files kept open since the last flush are let go, so that a file
  // removed or replaced by someone else is met afresh by the next write.
  file.Release();
  if (!unsynced) return {};
  if (Error err = SyncFileAndDirectory(path); !err.ok()) return CtlError(err);
  unsynced = false;
  return {};
}

std::string status::GetLastReceivedID() const {
  ReaderLock lock(mux);
  const nlohmann::json* v = lookup(doc, "received", "success");
  if (v == nullptr) return "";
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) {
    // Room for the longest double, 309 digits with a sign and the terminator. Here 12.6 reads as
    // "13", while idAsInteger would give 12.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", v->get<double>());
    return text;
  }
  return "";
}

int64_t status::GetLastFailReceivedID() const {
  ReaderLock lock(mux);
  return idAsInteger(lookup(doc, "received", "failure"));
}

int64_t status::GetLastFailProcessedID() const {
  ReaderLock lock(mux);
  return idAsInteger(lookup(doc, "sent", "failure"));
}

nlohmann::json status::GetJSON() const {
  ReaderLock lock(mux);
  return doc;
}

nlohmann::json status::GetCurrentJSON() const {
  std::string file;
  {
    // Only the path is read under the lock, so reading the file does not block the setters. The
    // block must end before GetJSON, which takes the same lock.
    ReaderLock lock(mux);
    file = path;
  }
  // The engine replaces the file by rename, so a read never sees half a write.
  Result<nlohmann::json> read = file.empty() ? Result<nlohmann::json>(Fail("")) : ReadStatusDocument(file);
  return read.ok() ? std::move(*read) : GetJSON();
}

StatusSection ReadStatusSection(const nlohmann::json& doc, const char* section) {
  StatusSection out;
  out.SuccessID = idAsInteger(lookup(doc, section, "success"));
  out.SuccessDateTime = textAt(doc, section, "success", "datetime");
  out.FailureID = idAsInteger(lookup(doc, section, "failure"));
  out.FailureDateTime = textAt(doc, section, "failure", "datetime");
  out.FailureDescription = textAt(doc, section, "failure", "description");
  return out;
}

// The time counts from the last write, not the last success: with 100 ms, after a write at 0 a
// success at 60 is held and one at 130 is written. With holdFor 0 the test is never true, and
// after a failed write the next success tries the file again at once.
bool status::holdsSuccesses() const { return !pending && std::chrono::steady_clock::now() - lastWrite < holdFor; }

bool status::HoldsSuccesses() const {
  ReaderLock lock(mux);
  return holdsSuccesses();
}

void status::recordSuccess(const char* section, int64_t id, const std::string& datetime) {
  // Only these two members change; the failure record of the section stays as it was.
  nlohmann::json& s = slot(doc, section, "success");
  s["id"] = id;
  s["datetime"] = datetime;
}

void status::HoldReceivedSuccess(int64_t id) {
  WriterLock lock(mux);
  recordSuccess("received", id, NowRFC3339());
  held = true;
}

Error status::setSuccess(const char* section, int64_t id) {
  WriterLock lock(mux);
  recordSuccess(section, id, NowRFC3339());
  // Tested after recording, so the document has the new id either way and a later write carries
  // the latest one.
  if (holdsSuccesses()) {
    held = true;
    return {};
  }
  if (Error err = writeFile(); !err.ok()) return CtlError(err);
  return {};
}

Error status::setFailure(const char* section, int64_t id, const std::string& strError) {
  WriterLock lock(mux);
  nlohmann::json& f = slot(doc, section, "failure");
  f["id"] = id;
  f["datetime"] = id > 0 ? NowRFC3339() : "";
  f["description"] = strError;
  if (Error err = writeFile(); !err.ok()) return CtlError(err);
  return {};
}

Error status::SetSentSuccess(int64_t id) { return setSuccess("sent", id); }

Error status::RestoreSentSuccess(int64_t id, const std::string& datetime) {
  WriterLock lock(mux);
  recordSuccess("sent", id, datetime);
  // Written whatever the hold time, and with the caller's time instead of the present one.
  if (Error err = writeFile(); !err.ok()) return CtlError(err);
  return {};
}
Error status::SetReceivedSuccess(int64_t id) { return setSuccess("received", id); }
Error status::SetSentFailure(int64_t id, const std::string& strError) { return setFailure("sent", id, strError); }
Error status::SetReceivedFailure(int64_t id, const std::string& strError) {
  return setFailure("received", id, strError);
}

}  // namespace zurt
