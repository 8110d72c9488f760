// The operations an event plug-in offers and the records they take.
//
// A location calls its plug-ins before and after each event is applied; a
// plug-in vetoes an event by returning an error, whose message becomes the
// failure of that event. `SetConfigActivex` and `SetConfigMySQL` are called
// once, in that order, right after the plug-in process starts. Every
// operation answers bytes (ignored by the system) or an error.
//
// The same interface serves both sides: on the host side it is implemented by
// `EventPluginRPCClient` (rpc_client.h), which forwards each call to the
// plug-in process; on the plug-in side the author implements it and hands it
// to `Serve` (serve.h). Implementations must accept concurrent calls.
#pragma once

#include <string>

#include "utils/errors.h"

namespace zurt {

// One event on its way through a location.
struct EventPluginArgs {
  std::string TipoProcesamiento;  // "local" or "remoto": where the event comes from
  std::string TipoEvento;         // the document's type attribute
  std::string Evento;             // the whole event document (bytes)
};

// The MySQL settings of the configuration; Name is the location's name,
// which is also its database name.
struct ConfigMYSQL {
  std::string User, Pswd, Host, Port, Name;
};

class EventPlugin {
 public:
  virtual ~EventPlugin() = default;
  virtual Result<std::string> PostEventoActivex(const EventPluginArgs& args) = 0;
  virtual Result<std::string> PostEventoMySql(const EventPluginArgs& args) = 0;
  virtual Result<std::string> PreEventoActivex(const EventPluginArgs& args) = 0;
  virtual Result<std::string> PreEventoMySql(const EventPluginArgs& args) = 0;
  virtual Result<std::string> SetConfigActivex(const std::string& dirDBF) = 0;
  virtual Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) = 0;
};

}  // namespace zurt
