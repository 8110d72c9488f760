// The settings record decoded from the configuration store: the HTTP port,
// the MySQL server and the configured locations (CIAs). Decoding matches
// names without regard to case and is lenient: a number or boolean reads as
// its text, and a list of texts may be given as one comma-separated text.
// Absent settings read as empty text, an empty list or false.
#pragma once

#include <string>
#include <vector>

#include "app/config_formats.h"
#include "utils/errors.h"

namespace zurt {

struct MySqlSettings {
  std::string Host, Port, User, Pswd;
  int MaxConns = 0;  // mysql.maxconns: the process's connection budget; 0 when absent (the default)
};

struct CIA {
  std::string Name, DirDBF, ApiHost, ApiKey;
  std::vector<std::string> Plugins;
  bool RiruZazeConcentradora = false;  // key "zurtnubeconcentradora"
};

struct config {
  std::string PortSrv;
  MySqlSettings MySql;
  std::vector<CIA> CIAS;
  // Client addresses allowed to edit and list locations ("adminhosts");
  // empty: loopback clients only.
  std::vector<std::string> AdminHosts;
  // Seconds between two digests of a caught-up location's mirror posted to
  // the cloud ("intervalodigesto"); 0 when absent (an hour).
  int DigestIntervalSeconds = 0;
};

Result<config> DecodeConfig(const ConfigTree& tree);

}  // namespace zurt
