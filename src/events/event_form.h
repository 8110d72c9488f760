// The form an event document must have for the engine to apply and send
// it, whatever the mirror holds. Branch intake and the reference cloud's
// door both ask this one check.
//
// The engine applies a location's queue in order and never skips an event:
// a stored document that can never apply stops that location's flow to the
// cloud until an operator sets it aside. So intake refuses, before storing
// it, every document the engine would refuse for its form alone:
//   - a `time` that is not a real date and time AAAAMMDDhhmmss (the cloud
//     client cannot send it);
//   - a header attribute (`type`, `ref`, `src`, `dev`, `usr`, `loc`,
//     `version`) longer than kMaxHeaderBytes (the cloud keeps them in
//     columns of bounded size);
//   - a command other than "write", "modid" or "delete" (exact spelling);
//   - a table or column name that is not a plain identifier: 1 to 64 ASCII
//     letters, digits or underscores (the ERP's names, the monthly CFDI
//     tables included, all are);
//   - one of zurtsync's own tables (dbschema/system_tables.h), in any
//     letter case;
//   - a column named twice, in any letter case, in one action's <keys> or
//     in its <flds> (a server with case-insensitive names takes them for
//     one column; the mirror's schema knows only one of them);
//   - an action whose statement MySQL can never run (see store/mysql.h):
//       write on `cia`        fields, no keys
//       write with dbf key    keys and fields, no key among the fields
//       write, no dbf key     fields, no keys
//       modid                 keys and fields
//       delete                keys, no fields
//     and no statement with more values than a prepared statement takes.
// A document with a second root element is refused by the reader itself
// (ParseEventXML with AfterRoot::Refused). What depends on the mirror (a
// table or column it lacks, a value a column cannot hold) is not looked at:
// such a document is stored and fails in order like any database error.
#pragma once

#include <cstddef>
#include <string_view>

#include "dbschema/identifier.h"
#include "events/events.h"
#include "utils/errors.h"

namespace zurt {

// The longest header attribute, in bytes.
inline constexpr size_t kMaxHeaderBytes = 255;

// No error when `value` fits kMaxHeaderBytes; else an error saying `what`
// (the attribute or field, as the message names it) is too long.
Error CheckHeaderLength(std::string_view what, std::string_view value);

// No error when the engine can apply the document's form; otherwise the
// first problem found, in a message that names it. Reports nothing.
Error CheckEventForm(const EventXML& event);

}  // namespace zurt
