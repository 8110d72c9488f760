// The form an event document must have for the engine to apply and send
// it, whatever the mirror holds.
//
// The engine applies a location's queue in order and never skips an event:
// a stored document that can never apply stops that location's flow to the
// cloud until an operator sets it aside. So intake refuses, before storing
// it, every document the engine would refuse for its form alone:
//   - a `time` that is not a real date and time AAAAMMDDhhmmss (the cloud
//     client cannot send it);
//   - a command other than "write", "modid" or "delete" (exact spelling);
//   - a table or column name that is not a plain identifier: 1 to 64 ASCII
//     letters, digits or underscores (the ERP's names, the monthly CFDI
//     tables included, all are);
//   - one of zurtsync's own tables (system_tables.h), in any letter case;
//   - an action whose statement MySQL can never run (see location/mysql.h):
//       write on `cia`        fields, no keys
//       write with dbf key    keys and fields, no column assigned twice
//       write, no dbf key     fields, no keys, no column assigned twice
//       modid                 keys and fields
//       delete                keys, no fields
//     and no statement with more values than a prepared statement takes.
// A document with a second root element is refused by the reader itself
// (ParseEventXML with AfterRoot::Refused). What depends on the mirror (a
// table or column it lacks, a value a column cannot hold) is not looked at:
// such a document is stored and fails in order like any database error.
#pragma once

#include <string_view>

#include "events/events.h"
#include "utils/errors.h"

namespace zurt {

// No error when the engine can apply the document's form; otherwise the
// first problem found, in a message that names it. Reports nothing.
Error CheckEventForm(const EventXML& event);

// 1 to 64 ASCII letters, digits or underscores.
bool IsPlainIdentifier(std::string_view name);

}  // namespace zurt
