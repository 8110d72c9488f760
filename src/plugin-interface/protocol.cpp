/*
 * Splits the handshake line at its bars and checks the fields in order, so the error names the
 * first one that does not match.
 */
#include "plugin-interface/protocol.h"

#include <string>
#include <vector>

namespace zurt {

Error CheckHandshakeLine(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    // Empty fields are kept, so positions stay fixed: "1|2|stdio||jsonrpc" still has five parts.
    parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::string quoted = "\"" + std::string(line) + "\"";
  // Fields after the fifth are ignored, and the fourth, the address, is not examined.
  if (parts.size() < 5) return Fail("saludo del plugin no reconocido: " + quoted);
  if (parts[0] != "1")
    return Fail("saludo del plugin no reconocido (version del nucleo " + std::string(parts[0]) + "): " + quoted);
  // Compared as text, so "02" does not match 2.
  if (parts[1] != std::to_string(kPluginProtocolVersion)) {
    return Fail("version de protocolo del plugin incompatible: el plugin usa " + std::string(parts[1]) +
                ", se esperaba " + std::to_string(kPluginProtocolVersion));
  }
  if (parts[2] != "stdio") return Fail("transporte del plugin no soportado: " + std::string(parts[2]));
  if (parts[4] != "jsonrpc") return Fail("codificacion del plugin no soportada: " + std::string(parts[4]));
  return {};
}

}  // namespace zurt
