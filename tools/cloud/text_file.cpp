/*
 * Reads a whole file into a string, checking for an empty path, a missing file and a directory
 * before opening it, so that each gets its own message.
 */
#include "text_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zurt::cloud {

Result<std::string> ReadTextFile(const std::string& path, std::string_view what) {
  namespace fs = std::filesystem;
  std::string prefix = std::string(what) + ": ";
  std::error_code ec;
  if (path.empty()) return Fail(prefix + "falta la ruta del archivo");
  if (!fs::exists(path, ec)) return Fail(prefix + "no existe el archivo " + path);
  if (fs::is_directory(path, ec)) return Fail(prefix + path + " es un directorio");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(prefix + "no se puede leer " + path);
  std::ostringstream text;
  // An empty file sets the fail bit on `text` only, so it yields an empty string.
  text << in.rdbuf();
  if (in.bad()) return Fail(prefix + "error al leer " + path);
  return text.str();
}

}  // namespace zurt::cloud
