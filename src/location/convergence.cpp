#include "location/convergence.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "dbschema/cfdi_mensual.h"
#include "utils/errors.h"

namespace zurt {
namespace {

// The key attributes of a row as "a=1,b=2", names in lower case and sorted.
std::string keyText(const Action& action) {
  std::vector<std::pair<std::string, std::string>> keys;
  if (action.Keys)
    for (const XmlAttr& k : action.Keys->Attrs) keys.emplace_back(AsciiLower(k.local), k.value);
  std::sort(keys.begin(), keys.end());
  std::string text;
  for (const auto& [name, value] : keys) text += (text.empty() ? "" : ",") + name + "=" + value;
  return text;
}

bool deletes(const Action& a) { return a.AttrCmd == "delete"; }

// The field values of an action by column (lower case).
std::map<std::string, std::string> fields(const Action& a) {
  std::map<std::string, std::string> out;
  if (a.Flds)
    for (const XmlAttr& f : a.Flds->Attrs) out[AsciiLower(f.local)] = f.value;
  return out;
}

// The values of `columns` (all of them when null) as a JSON object.
std::string valuesOf(const std::map<std::string, std::string>& values, const std::vector<std::string>* columns) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, value] : values)
    if (!columns || std::find(columns->begin(), columns->end(), name) != columns->end()) j[name] = value;
  return j.dump();
}

// The meeting of a remote and an own action on one row, when it is a conflict.
std::optional<ConflictRecord> meeting(const Action& remote, const Action& own) {
  ConflictRecord c;
  c.Table = AsciiLower(remote.AttrTbl);
  c.Key = keyText(remote);
  if (deletes(remote) || deletes(own)) {
    c.Columns = "(fila)";
    c.RemoteValues = deletes(remote) ? "{}" : valuesOf(fields(remote), nullptr);
    c.OwnValues = deletes(own) ? "{}" : valuesOf(fields(own), nullptr);
    return c;
  }
  const auto r = fields(remote), o = fields(own);
  std::vector<std::string> common;
  for (const auto& [name, _] : r)
    if (o.count(name)) common.push_back(name);
  if (common.empty()) return std::nullopt;
  for (const std::string& name : common) c.Columns += (c.Columns.empty() ? "" : ",") + name;
  c.RemoteValues = valuesOf(r, &common);
  c.OwnValues = valuesOf(o, &common);
  return c;
}

// Whether the own write `a` of `ev` created `row`: recorded when it was
// applied here; for one not applied yet, the mirror lacks the row.
bool createdRow(const OwnEvent& ev, const Action& a, const std::string& row, const RowInMirror& inMirror) {
  if (a.AttrCmd != "write") return false;
  if (ev.Applied) return std::find(ev.Created.begin(), ev.Created.end(), row) != ev.Created.end();
  return inMirror && !inMirror(a);
}

// The delete of the row `a` names.
Action deleteOf(const Action& a) {
  Action gone = a;
  gone.AttrCmd = "delete";
  gone.Flds.reset();
  return gone;
}

}  // namespace

std::string RowOf(const Action& action) {
  // The applier writes every monthly CFDI table to `cfdi`.
  const std::string table = IsCfdiMensual(action.AttrTbl) ? "cfdi" : AsciiLower(action.AttrTbl);
  if (table == "cia") return table;
  const std::string key = keyText(action);
  if (key.empty()) return std::string();
  return table + "|" + key;
}

std::vector<std::string> CreatedRows(const EventXML& applied) {
  std::vector<std::string> created;
  for (const Action& a : applied.Actions)
    if (a.Inserted)
      if (std::string row = RowOf(a); !row.empty()) created.push_back(std::move(row));
  return created;
}

Settlement SettleRemote(const EventXML& remote, int64_t remoteCloud, const std::vector<OwnEvent>& own,
                        const RowInMirror& inMirror) {
  Settlement out;
  for (const OwnEvent& ev : own)
    if (ev.Cloud && *ev.Cloud <= remoteCloud) out.Passed = true;
  std::map<std::string, std::vector<const Action*>> rows;  // R's actions by row
  for (const Action& a : remote.Actions)
    if (std::string row = RowOf(a); !row.empty()) rows[row].push_back(&a);
  if (rows.empty() || own.empty()) return out;

  // R's rows it only updates or deletes: an own write ordered after R that
  // created such a row here created it in the cloud's order too, so R's
  // update must not stay on it. The row is deleted again before that write
  // is applied again, as the first later own action on the row.
  std::set<std::string> updatedOnly, laterSeen;
  for (const auto& [row, actions] : rows)
    if (std::none_of(actions.begin(), actions.end(), [](const Action* a) { return a->AttrCmd == "write"; }))
      updatedOnly.insert(row);

  for (const OwnEvent& ev : own) {
    const bool sent = ev.State == OwnState::Sent;
    const bool later = ev.State == OwnState::Unsent || (sent && (!ev.Cloud || *ev.Cloud > remoteCloud));
    Result<EventXML> doc = ParseEventXML(ev.XML);
    if (!doc.ok()) {
      ReportError(doc.error());
      continue;
    }
    for (const Action& a : doc->Actions) {
      auto met = rows.find(RowOf(a));
      if (met == rows.end() || met->first.empty()) continue;
      if (ev.State == OwnState::Sending) {
        out.WaitFor = ev.ID;
        return out;
      }
      if (later) {
        std::vector<Action>& again = ev.Applied ? out.Reapply : out.ErpOnly;
        const bool firstLater = laterSeen.insert(met->first).second;
        if (firstLater && updatedOnly.count(met->first) && createdRow(ev, a, met->first, inMirror))
          again.push_back(deleteOf(a));
        again.push_back(a);
      }
      for (const Action* r : met->second) {
        std::optional<ConflictRecord> c = meeting(*r, a);
        if (!c) continue;
        c->RemoteCloud = remoteCloud;
        c->OwnID = ev.ID;
        c->OwnCloud = ev.Cloud;
        c->Order = !sent ? "sin enviar" : ev.Cloud ? "nube" : "orden desconocido";
        c->Winner = later ? "propio" : "remoto";
        out.Conflicts.push_back(std::move(*c));
      }
    }
  }
  return out;
}

}  // namespace zurt
