// Event documents for the tests and the benchmarks, written by the
// product's own writer (WriteEventXML), so that a fixture's document is
// what a branch would send. A document that must be malformed, or that
// has to carry bytes the writer would not produce, stays raw in its test.
//
//   EventDoc("ALTACLI", "F-1").Write("clientes").Dbf("NUMCLI", "7").Keys({{"numcli", "7"}})
//       .Flds({{"nombre", "Cliente F-1"}}).Xml();
//
// The header defaults to a point-of-sale event of the ERP: dev CAJA1, usr
// 5, time 20240307140509, loc 1, src erp, version 2.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "events/events.h"
#include "support/failure.h"

namespace zurt::test {

inline constexpr const char* kEventTime = "20240307140509";

class EventDoc {
 public:
  EventDoc(std::string type, std::string ref) {
    ev_.Dev = "CAJA1";
    ev_.Usr = "5";
    ev_.Time = kEventTime;
    ev_.Loc = "1";
    ev_.Ref = std::move(ref);
    ev_.Type = std::move(type);
    ev_.Src = "erp";
    ev_.Version = "2";
  }

  EventDoc& Dev(std::string v) { return Set(&EventXML::Dev, std::move(v)); }
  EventDoc& Usr(std::string v) { return Set(&EventXML::Usr, std::move(v)); }
  EventDoc& Time(std::string v) { return Set(&EventXML::Time, std::move(v)); }
  EventDoc& Loc(std::string v) { return Set(&EventXML::Loc, std::move(v)); }
  EventDoc& Src(std::string v) { return Set(&EventXML::Src, std::move(v)); }

  // A new action ("write", "modid" or "delete") on `tbl`; Dbf, Keys and Flds fill it.
  EventDoc& Action(std::string cmd, std::string tbl) {
    zurt::Action a;
    a.AttrCmd = std::move(cmd);
    a.AttrTbl = std::move(tbl);
    ev_.Actions.push_back(std::move(a));
    return *this;
  }
  EventDoc& Write(std::string tbl) { return Action("write", std::move(tbl)); }
  EventDoc& Modid(std::string tbl) { return Action("modid", std::move(tbl)); }
  EventDoc& Delete(std::string tbl) { return Action("delete", std::move(tbl)); }
  EventDoc& Dbf(std::string fld, std::string val) {
    Last().Dbf = zurt::Dbf{std::move(fld), std::move(val)};
    return *this;
  }
  EventDoc& Keys(std::vector<XmlAttr> attrs) {
    Last().Keys = zurt::Keys{std::move(attrs)};
    return *this;
  }
  EventDoc& Flds(std::vector<XmlAttr> attrs) {
    Last().Flds = zurt::Flds{std::move(attrs)};
    return *this;
  }

  const EventXML& Event() const { return ev_; }
  std::string Xml() const {
    Result<std::string> doc = WriteEventXML(ev_);
    if (!doc.ok()) {
      ReportFailure(Severity::Fatal, "the event document cannot be written: " + doc.error().message());
      return "";
    }
    return *doc;
  }

 private:
  EventDoc& Set(std::string EventXML::*field, std::string value) {
    ev_.*field = std::move(value);
    return *this;
  }
  zurt::Action& Last() {
    if (ev_.Actions.empty()) Write("");
    return ev_.Actions.back();
  }

  EventXML ev_;
};

// An event writing customer `numcli` (its ERP index NUMCLI) named `nombre`.
inline std::string CustomerDoc(const std::string& numcli, const std::string& ref, const std::string& nombre,
                               const std::string& type = "ALTACLI", const std::string& time = kEventTime) {
  return EventDoc(type, ref)
      .Time(time)
      .Write("clientes")
      .Dbf("NUMCLI", numcli)
      .Keys({{"numcli", numcli}})
      .Flds({{"nombre", nombre}})
      .Xml();
}

// An event writing movement `ref` of a table without a key (movs: folio, importe).
inline std::string MovDoc(const std::string& ref) {
  return EventDoc("MOV", ref).Write("movs").Flds({{"folio", ref}, {"importe", "10"}}).Xml();
}

}  // namespace zurt::test
