// The tables of a location's database that are zurtsync's own, not the
// ERP's: the event queue, the events set aside, the engine's progress, the
// installation that owns the database, the progress of a seed load, the
// own events not yet placed by the cloud's order and the conflicts met.
//
// No event may touch them, or one posted document could delete, forge or
// alter queued events or the engine's state. Intake refuses a document that
// names one, and the applier refuses an action on one, in any letter case
// (a server with case-insensitive table names would take EventosV2 for
// eventosv2). A module that adds a table of its own adds its name here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zurt {

inline constexpr std::array<std::string_view, 7> kSystemTables = {
    "eventosv2",     "eventos_apartados", "eventos_progreso",   "eventos_instalacion",
    "eventos_carga", "eventos_propios",   "eventos_conflictos",
};

bool IsSystemTable(std::string_view table);

// The refusal of an action on `table`, naming it as the document wrote it.
std::string SystemTableRefused(std::string_view table);

}  // namespace zurt
