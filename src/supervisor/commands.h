// The verbs of the service program `zurtsync`, one table for all of them:
// the service control verbs (carried out by the service wrapper) and the
// operator's verbs (operator_commands.h). A list of verbs is printed from
// this table, so a new verb is added here and nowhere else.
//
//   zurtsync              runs the service (no verb)
//   zurtsync VERB ARGS    RunCommand: the verb's exit status
//
// A word that is no verb of the table goes to the service wrapper, which
// refuses it with its own error line ("Failed to WORD ZURT Sync: Unknown
// action WORD") and exit status 1.
#pragma once

#include <string>
#include <vector>

namespace zurt {

struct Command {
  const char* verb;
  const char* usage;    // "park NAME local|remote ID --reason TEXT"
  const char* summary;  // one line for the list of verbs
  int (*run)(const std::string& verb, const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

// Carries out a verb ("--help" and "-h" are help, "--version" is version).
// An unknown word fails like the wrapper says, then the list of verbs goes
// to standard error.
int RunCommand(const std::string& verb, const std::vector<std::string>& args);

// "Uso: ..." and one line per verb of the table: what help prints.
std::string VerbList();

}  // namespace zurt
