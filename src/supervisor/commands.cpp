#include "supervisor/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "platform/service.h"
#include "supervisor/operator_commands.h"
#include "supervisor/program.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {
namespace {

// install, uninstall, start, stop, restart, and any unknown word.
int serviceControl(const std::string& verb, const std::vector<std::string>&) {
  EnsureLogDir();
  int status = 0;
  RecoverError([&] {
    if (Error err = ControlService(kServiceConfig, verb); !err.ok()) {
      ReportError(err);
      status = 1;
    }
  });
  return status;
}

// The operator's verbs take the words after the verb; an unexpected failure
// ends the command with status 1 and an error-log line.
template <int (*Run)(const std::vector<std::string>&)>
int guarded(const std::string&, const std::vector<std::string>& args) {
  int status = 1;
  RecoverError([&] { status = Run(args); });
  return status;
}

int printVersion(const std::string&, const std::vector<std::string>&) {
  std::fputs((std::string(kVersion) + "\n").c_str(), stdout);
  return 0;
}

int printHelp(const std::string&, const std::vector<std::string>&) {
  std::fputs(VerbList().c_str(), stdout);
  return 0;
}

}  // namespace

void SayToOperator(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int FailCommand(const char* verb, const std::string& reason) {
  std::fprintf(stderr, "zurtsync %s: %s\n", verb, reason.c_str());
  return 1;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"install", "install", "registra el servicio ZURTSYNC (arranque automatico)", serviceControl},
      {"uninstall", "uninstall", "quita el servicio", serviceControl},
      {"start", "start", "arranca el servicio instalado", serviceControl},
      {"stop", "stop", "detiene el servicio", serviceControl},
      {"restart", "restart", "reinicia el servicio", serviceControl},
      {"status", "status [--json]",
       "estado de los procesos y de cada ubicacion: cola, ultimo enviado y recibido, bloqueos (salida 0 al "
       "corriente, 2 bloqueada, 3 un trabajador detenido o sin responder, 1 sin lectura)",
       guarded<StatusCommand>},
      {"park", "park NOMBRE local|remote ID --reason TEXTO", "aparta el evento que bloquea un lado de la ubicacion",
       guarded<ParkCommand>},
      {"parked", "parked [NOMBRE]", "lista los eventos apartados", guarded<ParkedCommand>},
      {"requeue", "requeue NOMBRE ID", "devuelve un evento local apartado al final de la cola, o entrega al ERP un remoto de resultado incierto",
       guarded<RequeueCommand>},
      {"seed", "seed NOMBRE [--tables t1,t2] [--resume] [--chunk FILAS]",
       "carga el espejo de la ubicacion desde los DBF del ERP (--resume sigue una carga interrumpida)",
       guarded<SeedCommand>},
      {"verify", "verify NOMBRE [--tables t1,t2] [--json]",
       "compara el espejo con los DBF del ERP (salida 0 iguales, 2 distintos, 1 sin lectura)", guarded<VerifyCommand>},
      {"digest", "digest NOMBRE [--json]",
       "digesto de cada tabla del espejo, enviado a la nube si la ubicacion esta al dia (salida 0 enviado, 2 no "
       "enviado, 1 sin lectura)",
       guarded<DigestCommand>},
      {"conflicts", "conflicts NOMBRE [--since FECHA] [--json]",
       "cambios remotos que encontraron un cambio propio de la misma fila, el mas reciente primero, con ambos "
       "valores y cual quedo",
       guarded<ConflictsCommand>},
      {"version", "version", "muestra la version (tambien --version)", printVersion},
      {"help", "help", "muestra esta lista (tambien --help, -h)", printHelp},
  };
  return table;
}

std::string VerbList() {
  size_t width = 0;
  for (const Command& c : Commands()) width = std::max(width, std::strlen(c.usage));
  std::string out =
      "Uso: zurtsync [verbo]\n"
      "Sin verbo corre como servicio y mantiene en marcha zurtsync-http y zurtsync-eventos.\n"
      "Verbos:\n";
  for (const Command& c : Commands()) {
    out += "  ";
    out += c.usage;
    out.append(width + 2 - std::strlen(c.usage), ' ');
    out += c.summary;
    out += '\n';
  }
  return out;
}

int RunCommand(const std::string& verb, const std::vector<std::string>& args) {
  std::string word = verb;
  if (word == "--help" || word == "-h") word = "help";
  if (word == "--version") word = "version";
  for (const Command& c : Commands())
    if (word == c.verb) return c.run(word, args);
  // An unknown word: the wrapper's own error line and status, then the verbs.
  int status = serviceControl(verb, args);
  std::fflush(stdout);
  std::fputs(VerbList().c_str(), stderr);
  return status;
}

}  // namespace zurt
