// Reading the words of a command line against the options a command takes,
// before anything is done, so that asking for help or mistyping an option
// never runs the command.
//
//   CommandArgs a;
//   CommandLineError bad = ReadCommandArgs(args, {{"--json", false}, {"--tables", true}}, a);
//   if (bad.help) ... print the usage, exit 0
//   else if (!bad.reason.empty()) ... print the reason and the usage, exit 2
//
// "--help" and "-h" are help wherever they stand (except as the value of an
// option that takes one: "--reason -h" is a reason). An option's value
// follows it as the next word or after "=" ("--tables=a,b"). Any other word
// that begins with "-" is an unknown option.
//
// The workers' own command line (they take only "version") is read here too.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zurt {

struct CommandOption {
  const char* name;  // "--json"
  bool takesValue;
};

// The words after the verb, read.
struct CommandArgs {
  std::vector<std::string> words;             // plain words, in order
  std::map<std::string, std::string> values;  // options given with a value
  std::set<std::string> flags;                // options given without one

  bool Has(const std::string& option) const { return flags.count(option) > 0 || values.count(option) > 0; }
  // The value given to `option`; "" when it was not given.
  std::string Value(const std::string& option) const;
};

struct CommandLineError {
  bool help = false;   // --help or -h was asked for
  std::string reason;  // "opcion desconocida --frob"; empty when the words read
};

CommandLineError ReadCommandArgs(const std::vector<std::string>& args, const std::vector<CommandOption>& options,
                                 CommandArgs& out);

// Whether `word` is asking for help ("--help", "-h").
bool IsHelpWord(const std::string& word);

// The command line of a worker (`program` "zurtsync-http", `what` a line
// saying what it does): help prints the usage; an option is refused (exit
// status 2) with the usage on standard error; "version" first prints the
// version; otherwise the worker runs (nullopt), whatever plain words follow.
// Returns the exit status when the worker is not to run.
std::optional<int> WorkerCommandLine(const char* program, const char* what, const std::vector<std::string>& args);

}  // namespace zurt
