// Flat configuration formats: properties, dotenv and ini. Each line is a
// dotted key and a text value; the dotted keys are expanded into nested
// records, a numeric segment meaning a list index (cias.0.name). Lists of
// texts are written comma-separated (read back by the lenient list
// conversion) and an empty list as [].
#include <cctype>
#include <sstream>
#include <vector>

#include "app/config_formats.h"

namespace zurt {
namespace {

// The carriage return is in the set because std::getline splits at the line feed only, so lines of
// a CRLF file still end in one.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  // Without this return, a blank text would pass npos to substr, which throws.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// At most six digits, so an index never exceeds 999999: std::stoul cannot overflow in Place, and
// the padding there stays bounded. A longer number is treated as a record name.
bool IsIndex(const std::string& s) {
  return !s.empty() && s.size() < 7 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Reverses QuoteConfigText. Single quotes keep their content literally; double quotes decode
// backslash pairs in one pass from the left, so `"C:\\new"` gives `C:\new`: the first pair yields
// one backslash and the `n` after it is an ordinary letter. A lone quote character is too short to
// be a pair and stays.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    std::string inner = v.substr(1, v.size() - 2);
    if (v.front() == '\'') return inner;
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) {
        char c = inner[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  return v;
}

// Places `value` at the dotted `key` inside `root`, creating records and lists.
Error Place(ConfigTree& root, const std::string& key, const std::string& value) {
  std::vector<std::string> parts;
  std::stringstream ss(key);
  for (std::string p; std::getline(ss, p, '.');) parts.push_back(p);
  if (parts.empty()) return Fail("clave vacia");
  ConfigTree* node = &root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (IsIndex(part) && (node->is_array() || node->is_null())) {
      if (node->is_null()) *node = ConfigTree::array();
      size_t idx = std::stoul(part);
      while (node->size() <= idx) node->push_back(nullptr);
      node = &(*node)[idx];
    } else {
      if (node->is_null()) *node = ConfigTree::object();
      if (!node->is_object()) return Fail("la clave " + key + " es a la vez valor y seccion");
      node = &(*node)[part];
    }
    if (last) *node = value == "[]" ? ConfigTree::array() : ConfigTree(value);
  }
  return {};
}

// The reverse of Place: one dotted key and text per leaf, in tree order. Nulls produce no line, so
// they read back as absent.
void Flatten(const ConfigTree& v, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      Flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
  } else if (v.is_array()) {
    // A single nested record or list is enough to switch the whole list to indexed keys, because
    // the comma-separated form holds plain values only.
    bool records = false;
    for (const auto& e : v) records = records || e.is_object() || e.is_array();
    if (v.empty()) {
      out.emplace_back(prefix, "[]");
    } else if (records) {
      for (size_t i = 0; i < v.size(); ++i) Flatten(v[i], prefix + "." + std::to_string(i), out);
    } else {
      std::string joined;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) joined += ",";
        joined += v[i].is_string() ? v[i].get<std::string>() : v[i].dump();
      }
      out.emplace_back(prefix, joined);
    }
  } else if (v.is_string()) {
    out.emplace_back(prefix, v.get<std::string>());
  } else if (!v.is_null()) {
    out.emplace_back(prefix, v.dump());
  }
}

// Quotes what reading would otherwise change: outer blanks would be trimmed, a line feed would end
// the line, and enclosing quotes would be removed.
std::string QuoteIfNeeded(const std::string& v) {
  bool plain = v.find_first_of("\"'#\n\t\\") == std::string::npos && Trim(v) == v;
  return plain ? v : QuoteConfigText(v);
}

}  // namespace

Result<ConfigTree> ParseFlatConfig(const std::string& ext, const std::string& text) {
  const bool ini = ext == "ini";
  const bool dotenv = ext == "dotenv" || ext == "env";
  ConfigTree root = ConfigTree::object();
  std::string section;
  std::istringstream in(text);
  int lineNo = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++lineNo;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';' || (!ini && line[0] == '!')) continue;
    if (ini && line.front() == '[') {
      if (line.back() != ']') return Fail("linea " + std::to_string(lineNo) + ", columna 1: seccion sin cerrar");
      section = Trim(line.substr(1, line.size() - 2));
      if (section == "default" || section == "DEFAULT") section.clear();
      continue;
    }
    if (dotenv && line.rfind("export ", 0) == 0) line = Trim(line.substr(7));
    size_t sep = line.find_first_of(dotenv ? "=" : "=:");
    if (sep == std::string::npos)
      return Fail("linea " + std::to_string(lineNo) + ", columna 1: se esperaba clave = valor");
    std::string key = Trim(line.substr(0, sep));
    std::string value = Unquote(Trim(line.substr(sep + 1)));
    if (!section.empty()) key = section + "." + key;
    if (Error err = Place(root, key, value); !err.ok())
      return Fail("linea " + std::to_string(lineNo) + ", columna 1: " + err.message());
  }
  return root;
}

Result<std::string> RenderFlatConfig(const std::string& ext, const ConfigTree& tree) {
  std::vector<std::pair<std::string, std::string>> lines;
  Flatten(tree, "", lines);
  std::string out;
  if (ext == "ini") {
    // Keys without a dot first, then one section per dotted prefix, in order.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
    for (auto& [k, v] : lines) {
      // Splitting at the last dot turns `cias.0.name` into section `cias.0` and key `name`.
      size_t dot = k.rfind('.');
      if (dot == std::string::npos) {
        // Written at once, while sections wait in `sections`: a dotless key placed after a header
        // would be read back as part of that section.
        out += k + " = " + QuoteIfNeeded(v) + "\n";
        continue;
      }
      std::string sec = k.substr(0, dot);
      // Only the latest section is compared, which keeps the order of the tree. A prefix may
      // therefore get a second header, which the reader accepts because each header simply sets
      // the current section.
      if (sections.empty() || sections.back().first != sec) sections.push_back({sec, {}});
      sections.back().second.emplace_back(k.substr(dot + 1), v);
    }
    for (auto& [sec, kvs] : sections) {
      out += "\n[" + sec + "]\n";
      for (auto& [k, v] : kvs) out += k + " = " + QuoteIfNeeded(v) + "\n";
    }
    return out;
  }
  const std::string sep = ext == "dotenv" || ext == "env" ? "=" : " = ";
  for (auto& [k, v] : lines) out += k + sep + QuoteIfNeeded(v) + "\n";
  return out;
}

}  // namespace zurt
