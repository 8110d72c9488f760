/*
 * Sorts command-line words into plain words, flags and valued options in one left-to-right pass,
 * then uses that pass to answer a worker's own arguments. Errors do not end the pass, so a help
 * word after a mistyped option is still found.
 */
#include "utils/command_line.h"

#include <cstdio>

#include "base/version.h"

namespace zurt {

std::string CommandArgs::Value(const std::string& option) const {
  auto it = values.find(option);
  return it == values.end() ? std::string() : it->second;
}

bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

CommandLineError ReadCommandArgs(const std::vector<std::string>& args, const std::vector<CommandOption>& options,
                                 CommandArgs& out) {
  CommandLineError result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsHelpWord(a)) {
      result.help = true;
      continue;
    }
    // An empty word and a lone "-" count as plain words.
    if (a.size() < 2 || a[0] != '-') {
      out.words.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    // Without "=", eq is npos and substr takes the whole word.
    const std::string name = a.substr(0, eq);
    const CommandOption* option = nullptr;
    for (const CommandOption& o : options)
      if (name == o.name) option = &o;
    if (!option) {
      // Only the first problem is kept as the reason.
      if (result.reason.empty()) result.reason = "opcion desconocida " + name;
      continue;
    }
    if (!option->takesValue) {
      if (eq != std::string::npos && result.reason.empty()) result.reason = name + " no lleva valor";
      out.flags.insert(name);
    } else if (eq != std::string::npos) {
      out.values[name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the next word unexamined, even one starting with "-". A repeated
      // option keeps its last value.
      out.values[name] = args[++i];
    } else if (result.reason.empty()) {
      result.reason = "falta el valor de " + name;
    }
  }
  return result;
}

std::optional<int> WorkerCommandLine(const char* program, const char* what, const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string usage =
      std::string("Uso: ") + program + " [version]\n" + what + "\n  version  muestra la version\n";
  CommandArgs read;
  CommandLineError bad = ReadCommandArgs(args, {}, read);
  // Tested before the reason, so help wins over a bad option and exits with 0.
  if (bad.help) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  if (!bad.reason.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", program, bad.reason.c_str(), usage.c_str());
    return 2;
  }
  if (!read.words.empty() && read.words[0] == "version") {
    std::fputs((std::string(kVersion) + "\n").c_str(), stdout);
    return 0;
  }
  return std::nullopt;  // other words are no concern of the worker's
}

}  // namespace zurt
