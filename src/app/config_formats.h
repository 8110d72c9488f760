// Readers and writers of the configuration file formats. Every format is
// read into one JSON tree (objects, arrays, strings, numbers, booleans) and
// written back from it:
//   json, toml, yaml/yml       through their libraries;
//   properties/props/prop,     flat "dotted.key = value" lines; a numeric
//   dotenv/env, ini            segment is a list index (cias.0.name), a list
//                              of texts is written comma-separated, an empty
//                              list as [] (ini: [section] headers hold the
//                              dotted prefix);
//   hcl                        blocks, assignments, lists, strings, numbers,
//                              booleans; lists of records as [{...}, ...].
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "utils/errors.h"

namespace zurt {

using ConfigTree = nlohmann::ordered_json;

// The known extensions, in the order the configuration file is searched.
const std::vector<std::string>& ConfigExtensions();

Result<ConfigTree> ParseConfig(const std::string& extension, const std::string& text);
Result<std::string> RenderConfig(const std::string& extension, const ConfigTree& tree);

// Flat formats (properties, dotenv, ini) share the dotted-key expansion.
Result<ConfigTree> ParseFlatConfig(const std::string& extension, const std::string& text);
Result<std::string> RenderFlatConfig(const std::string& extension, const ConfigTree& tree);
Result<ConfigTree> ParseHcl(const std::string& text);
// `s` between double quotes with ", \, line feed and tab escaped, as the
// flat and hcl writers quote a text.
std::string QuoteConfigText(const std::string& s);
Result<std::string> RenderHcl(const ConfigTree& tree);

}  // namespace zurt
