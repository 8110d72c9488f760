// The verbs of the service program `zurtsync`, one table for all of them:
// the service control verbs (carried out by the service wrapper) and the
// operator's verbs (operator_commands.h). The list of verbs, each verb's
// usage and the reading of its options come from this table, and the
// manual page (packaging/debian/zurtsync.8) is checked against it, so a
// new verb is added here and described there.
//
//   zurtsync              runs the service (no verb)
//   zurtsync VERB ARGS    RunCommand: the verb's exit status
//
// Before a verb runs, its words are read against its options: "--help" or
// "-h" prints its usage and exits 0 without doing anything else; an unknown
// option, a missing value or a wrong number of words is refused with exit
// status 2, the reason and the usage on standard error. A word that is no
// verb of the table goes to the service wrapper, which refuses it with its
// own error line ("Failed to WORD ZURT Sync: Unknown action WORD") and exit
// status 1; an option in place of a verb ("-V") is refused like an unknown
// option.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "utils/command_line.h"

namespace zurt {

struct Command {
  const char* verb;
  const char* usage;    // "park NOMBRE local|remote ID --reason TEXTO"
  const char* summary;  // one line for the list of verbs
  std::vector<CommandOption> options;
  size_t minWords, maxWords;  // plain words taken after the verb
  int (*run)(const std::string& verb, const CommandArgs& args);
};

const std::vector<Command>& Commands();

// Carries out a verb ("--help" and "-h" are help, "--version" is version).
int RunCommand(const std::string& verb, const std::vector<std::string>& args);

// "Uso: ..." and one line per verb of the table: what help prints.
std::string VerbList();
// "Uso: zurtsync VERB ...", and the verb's line of the list.
std::string VerbUsage(const Command& c);

}  // namespace zurt
