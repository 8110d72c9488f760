// The tables of a location's database that are zurtsync's own, not the
// ERP's: the event queue `eventosv2` and every table named `eventos_...`
// (the events set aside, the engine's progress, the installation that owns
// the database, the progress of a seed load, and any later one).
//
// No event may touch them, or one posted document could delete, forge or
// alter queued events or the engine's state: intake refuses a document that
// names one, and the applier refuses an action on one. No schema document
// defines them either: the program does (own_tables.h), and reconciliation
// skips a document's entry for one. Names compare in any letter case (a
// server with case-insensitive table names would take EventosV2 for
// eventosv2).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zurt {

// The own tables there are today; IsSystemTable also covers any later
// `eventos_...` table.
inline constexpr std::array<std::string_view, 5> kSystemTables = {
    "eventosv2", "eventos_apartados", "eventos_progreso", "eventos_instalacion", "eventos_carga",
};

bool IsSystemTable(std::string_view table);

// The refusal of an action on `table`, naming it as the document wrote it.
std::string SystemTableRefused(std::string_view table);

}  // namespace zurt
