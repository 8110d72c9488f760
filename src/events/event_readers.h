// The module's two readers of event documents, which ParseEventXML tries
// in turn; the tests call each alone to hold them to each other.
//
// ReadPlainEvent reads only plain documents: an optional short UTF-8
// declaration, elements and attributes with ASCII names and no namespace
// prefixes, attribute values of printable characters without references,
// and nothing but white space between markup. Anything else it declines
// (std::nullopt), never failing, so that what it accepts is a subset of
// what expat accepts and its result is the one expat's reader would give.
//
// ReadEventWithExpat reads any document and gives every refusal with its
// reason and position.
#pragma once

#include <optional>
#include <string_view>

#include "events/events.h"

namespace zurt {

std::optional<EventXML> ReadPlainEvent(std::string_view bytes, AfterRoot after);

Result<EventXML> ReadEventWithExpat(std::string_view bytes, AfterRoot after);

}  // namespace zurt
