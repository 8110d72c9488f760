#include "app/config_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "platform/file_replace.h"
#include "utils/json_fields.h"

namespace zurt {
namespace fs = std::filesystem;

namespace {

// "a..b" gives an empty middle part and "a." gives just "a". An empty path gives no parts, so Get
// returns the whole tree and Set replaces it.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream ss(AsciiLower(path));
  for (std::string p; std::getline(ss, p, '.');) parts.push_back(p);
  return parts;
}

}  // namespace

ConfigTree LowerCaseKeys(const ConfigTree& tree) {
  if (!tree.is_object()) return tree;
  ConfigTree out = ConfigTree::object();
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    ConfigTree value = LowerCaseKeys(it.value());
    ConfigTree& slot = out[AsciiLower(it.key())];
    // A new slot is null and takes the value whole; only two records merge, one level deep, with
    // the later member winning.
    if (slot.is_object() && value.is_object()) {
      // "MySQL.user" and "mysql.host" name one record.
      for (auto m = value.begin(); m != value.end(); ++m) slot[m.key()] = m.value();
    } else {
      slot = std::move(value);
    }
  }
  return out;
}

Result<std::unique_ptr<ConfigStore>> ConfigStore::Open(const std::string& dir, const std::string& base) {
  try {
    for (const auto& ext : ConfigExtensions()) {
      fs::path candidate = fs::path(dir) / (base + "." + ext);
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      std::ifstream in(candidate, std::ios::binary);
      const std::string shown = fs::absolute(candidate).lexically_normal().string();
      if (!in) return Fail("no se puede leer el archivo de configuracion " + shown);
      std::ostringstream text;
      text << in.rdbuf();
      auto tree = ParseConfig(ext, text.str());
      if (!tree.ok()) return Fail(shown + ": formato " + ext + " no valido: " + tree.error().message());
      auto store = std::make_unique<ConfigStore>();
      store->path_ = candidate.string();
      store->ext_ = ext;
      store->tree_ = tree->is_object() ? LowerCaseKeys(*tree) : ConfigTree::object();
      return store;
    }
    std::string extensions;
    for (const auto& ext : ConfigExtensions()) extensions += (extensions.empty() ? "" : ", ") + ext;
    fs::path where = fs::absolute(dir).lexically_normal();
    if (where.filename().empty()) where = where.parent_path();  // "/opt/zurtsync", not "/opt/zurtsync/"
    return Fail("no se encontro el archivo de configuracion " + base + " en " + where.string() +
                " (extensiones: " + extensions + ")");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

ConfigTree ConfigStore::Get(const std::string& path) const {
  const ConfigTree* node = &tree_;
  for (const auto& part : SplitPath(path)) {
    node = FindField(*node, part);
    // This becomes a JSON null, so a stored null and an absent key look alike to the caller.
    if (!node) return nullptr;
  }
  return *node;
}

void ConfigStore::Set(const std::string& path, ConfigTree value) {
  auto parts = SplitPath(path);
  ConfigTree* node = &tree_;
  for (size_t i = 0; i < parts.size(); ++i) {
    // A plain value in the way is discarded: setting "a.b" to 1 over {"a": 5} leaves {"a": {"b":
    // 1}}.
    if (!node->is_object()) *node = ConfigTree::object();
    // Reuse an existing key spelled in another case rather than adding a twin.
    std::string key = parts[i];
    for (auto it = node->begin(); it != node->end(); ++it)
      if (AsciiLower(it.key()) == key) key = it.key();
    node = &(*node)[key];
  }
  *node = std::move(value);
}

Error ConfigStore::Write() const {
  auto text = RenderConfig(ext_, tree_);
  if (!text.ok()) return text.error();
  // Always the owner's only, whatever the file had: it holds the MySQL
  // password and the locations' keys.
  return WriteFileAtomicWithMode(path_, *text, 0600);
}

}  // namespace zurt
