// The HCL subset a configuration needs: `key = value` assignments, `name {
// ... }` blocks (a name used for several blocks becomes a list of records),
// lists `[a, b]`, records `{ k = v }` inside lists, double-quoted strings,
// numbers, true/false, and # // /* */ comments. Written back with blocks for
// records and `key = [{...}, ...]` for lists of records, so a list with a
// single record stays a list.
#include <algorithm>
#include <cctype>

#include "app/config_formats.h"

namespace zurt {
namespace {

class HclParser {
 public:
  explicit HclParser(const std::string& text) : s_(text) {}

  Result<ConfigTree> Document() {
    ConfigTree root = ConfigTree::object();
    // The zero character stands for "no closing brace": this body ends with the text, while a
    // nested one reports a missing }.
    if (Error err = Body(root, '\0'); !err.ok()) return err;
    return root;
  }

 private:
  Error Fail(const std::string& what) {
    const size_t lineStart = pos_ == 0 ? std::string::npos : s_.rfind('\n', std::min(pos_, s_.size()) - 1);
    const size_t column = lineStart == std::string::npos ? pos_ + 1 : pos_ - lineStart;
    return zurt::Fail("linea " + std::to_string(line_) + ", columna " + std::to_string(column) + ": " + what);
  }

  // Loops because blanks and comments can alternate. A line comment stops before its line feed,
  // which the next round then counts in `line_`.
  void Skip() {
    for (;;) {
      while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ < s_.size() && (s_[pos_] == '#' || s_.compare(pos_, 2, "//") == 0)) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.compare(pos_, 2, "/*") == 0) {
        size_t end = s_.find("*/", pos_ + 2);
        // Line feeds inside the comment are counted too, or later messages would name the wrong
        // line. The min covers an unclosed comment, where `end` is npos and the rest of the text
        // is skipped.
        for (size_t i = pos_; i < std::min(end, s_.size()); ++i) line_ += s_[i] == '\n';
        pos_ = end == std::string::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Moves past blanks and comments but leaves the character itself for the caller to consume.
  bool Peek(char c) {
    Skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  Result<std::string> Key() {
    Skip();
    if (Peek('"')) return String();
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                s_[pos_] == '-' || s_[pos_] == '.'))
      ++pos_;
    if (start == pos_) return Fail("se esperaba una clave");
    return s_.substr(start, pos_ - start);
  }

  Result<std::string> String() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\n') return Fail("texto sin cerrar");
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else {
        out += c;
      }
    }
    if (pos_ >= s_.size()) return Fail("texto sin cerrar");
    ++pos_;
    return out;
  }

  // Adds a block under `key`: the second block of one name turns the entry into a list.
  static void AddBlock(ConfigTree& into, const std::string& key, ConfigTree block) {
    if (!into.contains(key)) {
      into[key] = std::move(block);
    } else if (into[key].is_array()) {
      // Also taken when the name was assigned a list before: the block is appended to it.
      into[key].push_back(std::move(block));
    } else {
      // With two `cias { }` blocks the first is stored as a record and the second turns it into a
      // list of both; a third goes through the branch above. A lone block stays a record, which
      // DecodeConfig accepts for `cias`.
      ConfigTree list = ConfigTree::array();
      list.push_back(std::move(into[key]));
      list.push_back(std::move(block));
      into[key] = std::move(list);
    }
  }

  Error Body(ConfigTree& into, char close) {
    for (;;) {
      Skip();
      if (pos_ >= s_.size()) return close ? Fail("falta }") : Error();
      if (s_[pos_] == close) {
        ++pos_;
        return {};
      }
      auto key = Key();
      if (!key.ok()) return key.error();
      if (Peek('=')) {
        ++pos_;
        auto value = Value();
        if (!value.ok()) return value.error();
        into[*key] = std::move(*value);
      } else if (Peek('{')) {
        ++pos_;
        ConfigTree block = ConfigTree::object();
        if (Error err = Body(block, '}'); !err.ok()) return err;
        AddBlock(into, *key, std::move(block));
      } else {
        return Fail("se esperaba = o { despues de " + *key);
      }
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ',') ++pos_;
    }
  }

  Result<ConfigTree> Value() {
    Skip();
    if (pos_ >= s_.size()) return Fail("se esperaba un valor");
    char c = s_[pos_];
    if (c == '"') {
      auto s = String();
      if (!s.ok()) return s.error();
      return ConfigTree(*s);
    }
    if (c == '[') {
      ++pos_;
      ConfigTree list = ConfigTree::array();
      for (;;) {
        if (Peek(']')) {
          ++pos_;
          return list;
        }
        auto item = Value();
        if (!item.ok()) return item;
        list.push_back(std::move(*item));
        if (Peek(',')) ++pos_;
      }
    }
    if (c == '{') {
      ++pos_;
      ConfigTree obj = ConfigTree::object();
      if (Error err = Body(obj, '}'); !err.ok()) return err;
      return obj;
    }
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                s_[pos_] == '-' || s_[pos_] == '+'))
      ++pos_;
    std::string word = s_.substr(start, pos_ - start);
    if (word == "true") return ConfigTree(true);
    if (word == "false") return ConfigTree(false);
    if (word.empty()) return Fail("caracter inesperado");
    try {
      size_t used = 0;
      if (word.find_first_of(".eE") == std::string::npos) {
        long long n = std::stoll(word, &used);
        if (used == word.size()) return ConfigTree(n);
      } else {
        double d = std::stod(word, &used);
        if (used == word.size()) return ConfigTree(d);
      }
    } catch (...) {
    }
    return Fail("valor no valido " + word);
  }

  // A reference, so the text must outlive the parser; ParseHcl keeps to that by using the parser
  // within one expression.
  const std::string& s_;
  size_t pos_ = 0;
  int line_ = 1;
};

std::string KeyText(const std::string& k) {
  for (char c : k)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return QuoteConfigText(k);
  // An empty name needs the quotes, as Key() refuses a bare key without characters.
  return k.empty() ? QuoteConfigText(k) : k;
}

void Write(const ConfigTree& v, std::string& out, int depth);

// Writes a value where no block can stand: after `=` and inside a list. `depth` is that of the
// enclosing line, so a record's members go one level deeper and its brace lines up with that line.
void WriteInline(const ConfigTree& v, std::string& out, int depth) {
  if (v.is_object()) {
    out += "{\n";
    Write(v, out, depth + 1);
    out += std::string(depth * 2, ' ') + "}";
  } else if (v.is_array()) {
    out += "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      WriteInline(v[i], out, depth);
    }
    out += "]";
  } else if (v.is_string()) {
    out += QuoteConfigText(v.get<std::string>());
  } else if (v.is_null()) {
    // The reader knows no null, so an empty text takes its place.
    out += "\"\"";
  } else {
    out += v.dump();
  }
}

void Write(const ConfigTree& obj, std::string& out, int depth) {
  const std::string indent(depth * 2, ' ');
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // Only records become blocks. Lists go through WriteInline, even those made of records, so
    // reading them back does not depend on how many blocks share a name.
    if (it.value().is_object()) {
      out += indent + KeyText(it.key()) + " {\n";
      Write(it.value(), out, depth + 1);
      out += indent + "}\n";
    } else {
      out += indent + KeyText(it.key()) + " = ";
      WriteInline(it.value(), out, depth);
      out += "\n";
    }
  }
}

}  // namespace

Result<ConfigTree> ParseHcl(const std::string& text) { return HclParser(text).Document(); }

Result<std::string> RenderHcl(const ConfigTree& tree) {
  std::string out;
  Write(tree, out, 0);
  return out;
}

}  // namespace zurt
