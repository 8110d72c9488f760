// The verbs of the service program's command line, one table for the help
// text and for telling a known verb from a typo. A new verb is one more row.
#pragma once

#include <string>
#include <string_view>

namespace zurt {

struct Verb {
  std::string_view name;
  std::string_view summary;  // one line, shown by `zurtsync help`
};

inline constexpr Verb kVerbs[] = {
    {"install", "registra el servicio ZURTSYNC (arranque automatico con el sistema)"},
    {"uninstall", "elimina el servicio registrado (configuracion y logs se conservan)"},
    {"start", "arranca el servicio instalado"},
    {"stop", "detiene el servicio y sus procesos"},
    {"restart", "detiene y vuelve a arrancar el servicio"},
    {"version", "muestra la version (tambien --version)"},
    {"help", "muestra esta ayuda (tambien --help, -h)"},
};

// Whether `word` names a verb of the table.
bool IsVerb(std::string_view word);

// "Uso: ..." followed by one line per verb: the help text.
std::string VerbList();

}  // namespace zurt
