// Library-backed formats (json, toml, yaml) and the dispatch by extension.
#include "app/config_formats.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>
#include <toml++/toml.h>

#include "utils/json_text.h"

namespace zurt {
namespace {

// Copies the node and everything below it into a ConfigTree. Each as_... call returns null when
// the node is of another type, so the first match decides.
ConfigTree FromToml(const toml::node& node) {
  if (auto* t = node.as_table()) {
    ConfigTree obj = ConfigTree::object();
    for (auto&& [k, v] : *t) obj[std::string(k.str())] = FromToml(v);
    return obj;
  }
  if (auto* a = node.as_array()) {
    ConfigTree arr = ConfigTree::array();
    for (auto&& v : *a) arr.push_back(FromToml(v));
    return arr;
  }
  if (auto* s = node.as_string()) return s->get();
  if (auto* i = node.as_integer()) return i->get();
  if (auto* f = node.as_floating_point()) return f->get();
  if (auto* b = node.as_boolean()) return b->get();
  std::ostringstream out;  // dates and times keep their text
  node.visit([&](auto&& v) { out << v; });
  return out.str();
}

// Declared ahead because ToTomlArray and ToToml call each other for records inside lists.
void ToToml(const ConfigTree& value, toml::table& into, const std::string& key);

// Null elements match no branch and are left out, as TOML has no null; the elements after them
// move up.
toml::array ToTomlArray(const ConfigTree& arr) {
  toml::array out;
  for (const auto& v : arr) {
    if (v.is_object()) {
      toml::table t;
      for (auto it = v.begin(); it != v.end(); ++it) ToToml(it.value(), t, it.key());
      out.push_back(std::move(t));
    } else if (v.is_array()) {
      out.push_back(ToTomlArray(v));
    } else if (v.is_boolean()) {
      out.push_back(v.get<bool>());
    } else if (v.is_number_integer()) {
      // Tested before is_number, which also holds for integers: in the other order 3306 would be
      // written as a floating-point value.
      out.push_back(v.get<int64_t>());
    } else if (v.is_number()) {
      out.push_back(v.get<double>());
    } else if (v.is_string()) {
      out.push_back(v.get<std::string>());
    }
  }
  return out;
}

void ToToml(const ConfigTree& value, toml::table& into, const std::string& key) {
  if (value.is_object()) {
    toml::table t;
    for (auto it = value.begin(); it != value.end(); ++it) ToToml(it.value(), t, it.key());
    into.insert_or_assign(key, std::move(t));
  } else if (value.is_array()) {
    into.insert_or_assign(key, ToTomlArray(value));
  } else if (value.is_boolean()) {
    into.insert_or_assign(key, value.get<bool>());
  } else if (value.is_number_integer()) {
    into.insert_or_assign(key, value.get<int64_t>());
  } else if (value.is_number()) {
    into.insert_or_assign(key, value.get<double>());
  } else if (value.is_string()) {
    into.insert_or_assign(key, value.get<std::string>());
  }  // null: TOML has no null, the key is left out
}

ConfigTree FromYaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      ConfigTree obj = ConfigTree::object();
      // Keys are read as text, so a numeric key such as `0` becomes the name "0". A key that is
      // itself a map or list makes yaml-cpp throw, which ParseConfig turns into an error.
      for (const auto& kv : node) obj[kv.first.as<std::string>()] = FromYaml(kv.second);
      return obj;
    }
    case YAML::NodeType::Sequence: {
      ConfigTree arr = ConfigTree::array();
      for (const auto& v : node) arr.push_back(FromYaml(v));
      return arr;
    }
    case YAML::NodeType::Scalar: {
      const std::string text = node.Scalar();
      // yaml-cpp gives quoted scalars the tag "!". Checking it first keeps a quoted "true" or
      // "3306" from becoming a boolean or a number.
      if (node.Tag() == "!") return text;  // quoted: always text
      if (text == "true" || text == "True" || text == "TRUE") return true;
      if (text == "false" || text == "False" || text == "FALSE") return false;
      // At most 17 digits, which fit in a long long, so stoll cannot throw. Signed and fractional
      // numbers stay text, a form the Text and Count decoders take as well.
      if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 18)
        return std::stoll(text);
      return text;
    }
    // An empty value such as `plugins:` ends here as null, which DecodeConfig treats like an
    // absent setting.
    default:
      return nullptr;
  }
}

void ToYaml(const ConfigTree& v, YAML::Emitter& out) {
  if (v.is_object()) {
    out << YAML::BeginMap;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out << YAML::Key << it.key() << YAML::Value;
      ToYaml(it.value(), out);
    }
    out << YAML::EndMap;
  } else if (v.is_array()) {
    out << YAML::BeginSeq;
    for (const auto& e : v) ToYaml(e, out);
    out << YAML::EndSeq;
  } else if (v.is_string()) {
    // Always quoted, so that FromYaml sees the "!" tag and returns text even for content that
    // looks like a number or a boolean.
    out << YAML::DoubleQuoted << v.get<std::string>();
  } else if (v.is_boolean()) {
    out << (v.get<bool>() ? "true" : "false");
  } else if (v.is_null()) {
    out << YAML::Null;
  } else {
    out << v.dump();
  }
}

}  // namespace

std::string QuoteConfigText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

const std::vector<std::string>& ConfigExtensions() {
  static const std::vector<std::string> exts = {"json", "toml", "yaml",   "yml", "properties", "props",
                                                "prop", "hcl",  "dotenv", "env", "ini"};
  return exts;
}

namespace {

// "linea 7, columna 12: " of byte `offset` of `text`.
std::string positionOf(const std::string& text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "linea " + std::to_string(line) + ", columna " + std::to_string(column) + ": ";
}

}  // namespace

Result<ConfigTree> ParseConfig(const std::string& ext, const std::string& text) {
  try {
    if (ext == "json") return ConfigTree::parse(text);
    if (ext == "toml") return FromToml(toml::parse(text));
    if (ext == "yaml" || ext == "yml") {
      YAML::Node root = YAML::Load(text);
      if (root.IsNull()) return ConfigTree::object();
      return FromYaml(root);
    }
    if (ext == "hcl") return ParseHcl(text);
    return ParseFlatConfig(ext, text);
  } catch (const nlohmann::json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 7, column 12: syntax error ..."
    std::string what = e.what();
    const size_t detail = what.find(": ");
    // The byte that failed is one past the last one read.
    return Fail(positionOf(text, e.byte > 0 ? e.byte - 1 : 0) +
                (detail == std::string::npos ? what : what.substr(detail + 2)));
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Fail("linea " + std::to_string(at.line) + ", columna " + std::to_string(at.column) + ": " +
                std::string(e.description()));
  } catch (const YAML::Exception& e) {
    return Fail("linea " + std::to_string(e.mark.line + 1) + ", columna " + std::to_string(e.mark.column + 1) + ": " +
                e.msg);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> RenderConfig(const std::string& ext, const ConfigTree& tree) {
  try {
    // Written like every JSON document of the system: < > & escaped.
    if (ext == "json") return DumpJson(tree, 2) + "\n";
    if (ext == "toml") {
      toml::table root;
      for (auto it = tree.begin(); it != tree.end(); ++it) ToToml(it.value(), root, it.key());
      std::ostringstream out;
      out << root << "\n";
      return out.str();
    }
    if (ext == "yaml" || ext == "yml") {
      YAML::Emitter out;
      ToYaml(tree, out);
      if (!out.good()) return Fail(out.GetLastError());
      return std::string(out.c_str()) + "\n";
    }
    if (ext == "hcl") return RenderHcl(tree);
    return RenderFlatConfig(ext, tree);
  } catch (const std::exception& e) {
    return Fail("no se pudo escribir la configuracion: " + std::string(e.what()));
  }
}

}  // namespace zurt
