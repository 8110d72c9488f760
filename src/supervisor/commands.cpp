/*
 * Turns a verb and the words after it into an exit status by finding the verb's row in one static
 * table and calling the function stored there. RunCommand rewrites the help and version spellings,
 * reads the words against the row's options and checks their number before that call, so a handler
 * may index the words its row guarantees without testing the size. Service verbs reach
 * ControlService through serviceControl, while the operator's verbs are wrapped in guarded.
 * SayToOperator and FailCommand are the output helpers those verbs share.
 */
#include "supervisor/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "platform/service.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "supervisor/program.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {
namespace {

// For rows that accept extra words: no word count exceeds SIZE_MAX, so the upper check in
// RunCommand cannot fail for them and the value is never used as an index.
constexpr size_t kAnyWords = SIZE_MAX;

// install, uninstall, start, stop, restart, and any unknown word. The
// error line goes to the program's own logs/, wherever it was run from.
int serviceControl(const std::string& verb, const CommandArgs&) {
  // A failure here is printed straight to stderr because the log folder is not set up yet, and
  // ControlService is not called.
  if (Result<std::filesystem::path> dir = EnterProgramFolder(); !dir.ok()) {
    std::fprintf(stderr, "zurtsync %s: %s\n", verb.c_str(), dir.error().message().c_str());
    return 1;
  }
  int status = 0;
  RecoverError([&] {
    if (Error err = ControlService(kServiceConfig, verb); !err.ok()) {
      ReportError(err);
      status = 1;
    }
  });
  return status;
}

// The operator's verbs; an unexpected failure ends the command with status
// 1 and an error-log line.
template <int (*Run)(const CommandArgs&)>
int guarded(const std::string&, const CommandArgs& args) {
  // Starts as failure because the assignment below happens only if Run returns. When Run throws,
  // this 1 survives; when it returns 3, the 3 replaces it.
  int status = 1;
  // Run is a template argument, so each instantiation is an ordinary function that fits the plain
  // pointer in Command::run, which a capturing lambda would not.
  RecoverError([&] { status = Run(args); });
  return status;
}

int printVersion(const std::string&, const CommandArgs&) {
  std::fputs((std::string(kVersion) + "\n").c_str(), stdout);
  return 0;
}

// The match is by content, exact and case-sensitive. The pointer returned refers to an element of
// the static table, so callers may keep it while the program runs; null means that the table has
// no such verb.
const Command* findCommand(const std::string& verb) {
  for (const Command& c : Commands())
    if (verb == c.verb) return &c;
  return nullptr;
}

// A command line refused before anything was done: exit status 2.
int refuse(const std::string& who, const std::string& reason, const std::string& usage) {
  // Flushed first so that text already buffered for stdout comes out ahead of the refusal when
  // both streams share a terminal or file.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n%s", who.c_str(), reason.c_str(), usage.c_str());
  return 2;
}

// help, or help VERB.
int printHelp(const std::string&, const CommandArgs& args) {
  if (args.words.empty()) {
    std::fputs(VerbList().c_str(), stdout);
    return 0;
  }
  const Command* c = findCommand(args.words[0]);
  // An unknown verb gives status 2 here, whereas the same word given as the verb itself goes on to
  // the service wrapper.
  if (!c) return refuse("zurtsync help", "no hay verbo " + args.words[0], VerbList());
  std::fputs(VerbUsage(*c).c_str(), stdout);
  return 0;
}

}  // namespace

void SayToOperator(const std::string& text) {
  // Writes by length, so percent signs and zero bytes pass through unchanged. No newline is added;
  // callers end their own text.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int FailCommand(const char* verb, const std::string& reason) {
  std::fprintf(stderr, "zurtsync %s: %s\n", verb, reason.c_str());
  return 1;
}

const std::vector<Command>& Commands() {
  // Built on the first call and left unchanged after it, which the row pointers from findCommand
  // depend on. The boolean beside an option is true when the option takes a value, as --reason
  // does, and false for a plain flag such as --json.
  static const std::vector<Command> table = {
      {"install", "install", "registra el servicio ZURTSYNC (arranque automatico)", {}, 0, kAnyWords, serviceControl},
      {"uninstall", "uninstall", "quita el servicio", {}, 0, kAnyWords, serviceControl},
      {"start", "start", "arranca el servicio instalado", {}, 0, kAnyWords, serviceControl},
      {"stop", "stop", "detiene el servicio", {}, 0, kAnyWords, serviceControl},
      {"restart", "restart", "reinicia el servicio", {}, 0, kAnyWords, serviceControl},
      {"status",
       "status [--json]",
       "estado de los procesos y de cada ubicacion: cola, ultimo enviado y recibido, bloqueos (salida 0 al "
       "corriente, 2 bloqueada, 3 un trabajador detenido o sin responder o una ubicacion que no corre en ambos, "
       "1 sin lectura)",
       {{"--json", false}},
       0,
       0,
       guarded<StatusCommand>},
      {"check",
       "check [--json]",
       "revisa la configuracion como la leen los trabajadores: archivo, MySQL, puerto, carpetas DBF, nube y "
       "esquema base (salida 0 todo bien, 1 alguna falla)",
       {{"--json", false}},
       0,
       0,
       guarded<CheckCommand>},
      {"park",
       "park NOMBRE local|remote ID --reason TEXTO",
       "aparta el evento que bloquea un lado de la ubicacion",
       {{"--reason", true}},
       3,
       3,
       guarded<ParkCommand>},
      {"parked", "parked [NOMBRE]", "lista los eventos apartados", {}, 0, 1, guarded<ParkedCommand>},
      {"requeue",
       "requeue NOMBRE ID",
       "devuelve un evento local apartado al final de la cola, o entrega al ERP un remoto de resultado incierto",
       {},
       2,
       2,
       guarded<RequeueCommand>},
      {"seed",
       "seed NOMBRE [--tables t1,t2] [--resume] [--chunk FILAS]",
       "carga el espejo de la ubicacion desde los DBF del ERP (--resume sigue una carga interrumpida)",
       {{"--tables", true}, {"--resume", false}, {"--chunk", true}},
       1,
       1,
       guarded<SeedCommand>},
      {"verify",
       "verify NOMBRE [--tables t1,t2] [--json]",
       "compara el espejo con los DBF del ERP (salida 0 iguales, 2 distintos, 1 sin lectura)",
       {{"--tables", true}, {"--json", false}},
       1,
       1,
       guarded<VerifyCommand>},
      {"digest",
       "digest NOMBRE [--json]",
       "digesto de cada tabla del espejo, enviado a la nube si la ubicacion esta al dia (salida 0 enviado, 2 no "
       "enviado, 1 sin lectura)",
       {{"--json", false}},
       1,
       1,
       guarded<DigestCommand>},
      {"conflicts",
       "conflicts NOMBRE [--since FECHA] [--json]",
       "cambios remotos que encontraron un cambio propio de la misma fila, el mas reciente primero, con ambos "
       "valores y cual quedo",
       {{"--since", true}, {"--json", false}},
       1,
       1,
       guarded<ConflictsCommand>},
      {"version", "version", "muestra la version (tambien --version)", {}, 0, 0, printVersion},
      {"help", "help [VERBO]", "muestra esta lista, o el uso de un verbo (tambien --help, -h)", {}, 0, 1, printHelp},
  };
  return table;
}

std::string VerbList() {
  size_t width = 0;
  // The longest usage sets the column where the summaries start. strlen counts bytes, which match
  // screen columns as long as the usages are plain ASCII.
  for (const Command& c : Commands()) width = std::max(width, std::strlen(c.usage));
  std::string out =
      "Uso: zurtsync [verbo]\n"
      "Sin verbo corre como servicio y mantiene en marcha zurtsync-http y zurtsync-eventos.\n"
      "Verbos (zurtsync VERBO --help muestra el uso de cada uno):\n";
  for (const Command& c : Commands()) {
    out += "  ";
    out += c.usage;
    // The longest usage, that of seed, has 55 bytes, so "start" is followed by 55 + 2 - 5 = 52
    // spaces and seed by 2. No usage is longer than width, so the unsigned subtraction cannot
    // wrap.
    out.append(width + 2 - std::strlen(c.usage), ' ');
    out += c.summary;
    out += '\n';
  }
  return out;
}

std::string VerbUsage(const Command& c) { return std::string("Uso: zurtsync ") + c.usage + "\n  " + c.summary + "\n"; }

int RunCommand(const std::string& verb, const std::vector<std::string>& args) {
  std::string word = verb;
  // Rewritten before the lookup, otherwise "--help" would be caught below as an unknown option.
  // Only the copy changes; verb keeps what was typed.
  if (IsHelpWord(word)) word = "help";
  if (word == "--version") word = "version";
  const Command* c = findCommand(word);
  // The size test lets a lone "-" go on as an unknown word, while "-V" stops here.
  if (!c && word.size() > 1 && word[0] == '-') return refuse("zurtsync", "opcion desconocida " + word, VerbList());
  if (!c) {
    // An unknown word: the wrapper's own error line and status, then the verbs.
    int status = serviceControl(verb, {});
    std::fflush(stdout);
    std::fputs(VerbList().c_str(), stderr);
    return status;
  }
  CommandArgs read;
  CommandLineError bad = ReadCommandArgs(args, c->options, read);
  const std::string who = std::string("zurtsync ") + c->verb;
  // Tested before the reason and the word counts, so "park --help" succeeds although its three
  // words are missing.
  if (bad.help) {
    std::fputs(VerbUsage(*c).c_str(), stdout);
    return 0;
  }
  if (!bad.reason.empty()) return refuse(who, bad.reason, VerbUsage(*c));
  if (read.words.size() < c->minWords) return refuse(who, "faltan argumentos", VerbUsage(*c));
  // words[maxWords] is the first surplus word: "parked A B" has a maximum of 1, so the message
  // names words[1], B. The comparison has just shown that the index exists.
  if (read.words.size() > c->maxWords)
    return refuse(who, "sobra el argumento " + read.words[c->maxWords], VerbUsage(*c));
  return c->run(word, read);
}

}  // namespace zurt
