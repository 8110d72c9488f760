/*
 * Assembles an EventXML from a reader's calls, using a depth counter and a current target. Start
 * chooses the target from depth and name, Attr writes to it, and End only lowers the depth. A
 * reader must therefore pass an element's attributes before it opens a child. Take moves the event
 * out, so it comes last.
 */
#include "events/event_builder.h"

#include <string>

namespace zurt {

bool EventBuilder::Start(std::string_view local) {
  ++depth_;
  // Cleared first, so an unknown or deeper element drops its attributes instead of adding them to
  // its parent.
  target_ = Target::None;
  if (depth_ == 1) {
    if (local != "event") return false;
    target_ = Target::Event;
  } else if (depth_ == 2) {
    // Set again for each child of the root, so a keys element under some other child is not
    // credited to the previous action.
    inAction_ = local == "action";
    if (!inAction_) return true;
    ev_.Actions.emplace_back();
    target_ = Target::Action;
  } else if (depth_ == 3 && inAction_) {
    Action& action = ev_.Actions.back();
    if (local == "dbf") {
      if (!action.Dbf) action.Dbf.emplace();
      target_ = Target::Dbf;
    } else if (local == "keys") {
      if (!action.Keys) action.Keys.emplace();
      target_ = Target::Keys;
    } else if (local == "flds") {
      if (!action.Flds) action.Flds.emplace();
      target_ = Target::Flds;
    }
  }
  return true;
}

// Room for a usual row's columns at the first, not a regrowth every few.
void EventBuilder::addColumn(std::vector<XmlAttr>& columns, std::string_view local, std::string_view v) {
  if (columns.empty()) columns.reserve(8);
  // Repeated names are kept here; CheckEventForm refuses them later.
  columns.push_back(XmlAttr{std::string(local), std::string(v)});
}

void EventBuilder::Attr(std::string_view local, std::string_view v) {
  switch (target_) {
    case Target::None:
      return;
    case Target::Event:
      if (local == "dev") ev_.Dev = v;
      else if (local == "usr") ev_.Usr = v;
      else if (local == "time") ev_.Time = v;
      else if (local == "loc") ev_.Loc = v;
      else if (local == "ref") ev_.Ref = v;
      else if (local == "type") ev_.Type = v;
      else if (local == "src") ev_.Src = v;
      else if (local == "version") ev_.Version = v;
      return;
    case Target::Action: {
      Action& action = ev_.Actions.back();
      if (local == "cmd") action.AttrCmd = v;
      else if (local == "tbl") action.AttrTbl = v;
      return;
    }
    case Target::Dbf: {
      // Start created the record before choosing this target. A repeated dbf overwrites fld and
      // val, whereas repeated keys and flds append.
      zurt::Dbf& dbf = *ev_.Actions.back().Dbf;
      if (local == "fld") dbf.AttrFld = v;
      else if (local == "val") dbf.AttrVal = v;
      return;
    }
    case Target::Keys:
      addColumn(ev_.Actions.back().Keys->Attrs, local, v);
      return;
    case Target::Flds:
      addColumn(ev_.Actions.back().Flds->Attrs, local, v);
      return;
  }
}

}  // namespace zurt
