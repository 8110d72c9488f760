#include "app/installation_id.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/file_replace.h"

namespace zurt {
namespace {

// 128 random bits as 32 lower-case hex digits.
std::string newID() {
  std::random_device entropy;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(entropy()));
    id += part;
  }
  return id;
}

bool usable(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// The file's id without surrounding white space (a hand edit may add a line end).
Result<std::string> readID(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("no se pudo leer " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string id = text.str();
  const size_t first = id.find_first_not_of(" \t\r\n");
  const size_t last = id.find_last_not_of(" \t\r\n");
  id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
  if (!usable(id)) return Fail("el archivo " + path + " no tiene un id de instalacion valido");
  return id;
}

}  // namespace

Result<std::string> LoadInstallationID(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / kInstallationIDFile).string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Fail("no se pudo examinar " + path + ": " + ec.message());
    const std::string id = newID();
    Result<bool> created = CreateFileOnce(path, id + "\n");
    if (!created.ok()) return Fail("no se pudo crear " + path + ": " + created.error().message());
    if (*created) return id;
    // Another worker created it a moment ago: its id is the one.
  }
  return readID(path);
}

Result<std::optional<std::string>> ReadInstallationID(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / kInstallationIDFile).string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Fail("no se pudo examinar " + path + ": " + ec.message());
    return std::optional<std::string>();
  }
  Result<std::string> id = readID(path);
  if (!id.ok()) return id.error();
  return std::optional<std::string>(*id);
}

}  // namespace zurt
