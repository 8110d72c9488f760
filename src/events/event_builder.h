// Builds an EventXML from the elements and attributes of a document as a
// reader meets them, by local name: the root's attributes are the event's
// fields, `action` elements below the root are its actions (cmd, tbl),
// and `dbf`, `keys` and `flds` inside an action fill it; a repeated child
// adds to the record its first occurrence created, keys and flds collect
// their attributes in document order, everything else is skipped. Both
// readers of the module (expat and the plain-document reader) feed one.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "events/events.h"

namespace zurt {

class EventBuilder {
 public:
  // Opens an element. False when it is the root and not <event>.
  bool Start(std::string_view local);
  // An attribute of the element Start opened last.
  void Attr(std::string_view local, std::string_view value);
  // Closes an element. True when it was the root.
  bool End() { return --depth_ == 0; }

  EventXML Take() { return std::move(ev_); }

 private:
  // Whose attributes the current element's attributes are.
  enum class Target { None, Event, Action, Dbf, Keys, Flds };
  static void addColumn(std::vector<XmlAttr>& columns, std::string_view local, std::string_view value);

  EventXML ev_;
  int depth_ = 0;
  bool inAction_ = false;
  Target target_ = Target::None;
};

}  // namespace zurt
