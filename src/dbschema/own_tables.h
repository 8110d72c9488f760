// The tables of a location's database that the program itself defines
// rather than a schema document: the event queue `eventosv2` (id, xml,
// processed, sent; the primary key and one index on each mark; the intake
// adds its token column and unique key, store/event_intake.h). The other
// own tables (`eventos_...`) are made by the modules that use them.
// SchemaReconciler::ExecOwnTables reconciles the database with this
// definition as with a document: created when absent, missing columns and
// indexes added, nothing dropped.
#pragma once

#include "dbschema/dbschema.h"

namespace zurt {

const DBSchema& OwnTables();

}  // namespace zurt
