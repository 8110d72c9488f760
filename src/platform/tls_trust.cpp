/*
 * Reads the whole bundle, bytes unchanged, into a string that Load then searches for PEM
 * certificates.
 */
#include "platform/tls_trust.h"

#include <fstream>
#include <sstream>

namespace zurt {

Result<std::string> ExtraTrust::readBundle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("no es posible leer el archivo de certificados " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zurt
