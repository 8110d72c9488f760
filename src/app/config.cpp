#include "app/config.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/ascii.h"
#include "utils/json_fields.h"

namespace zurt {
namespace {

Error Text(const ConfigTree& obj, const std::string& name, std::string& out) {
  const ConfigTree* v = FindField(obj, name);
  if (!v || v->is_null()) return {};
  if (v->is_string()) out = v->get<std::string>();
  else if (v->is_boolean()) out = v->get<bool>() ? "1" : "0";
  else if (v->is_number()) out = v->dump();
  else return Fail("'" + name + "' debe ser un texto, no " + std::string(v->type_name()));
  return {};
}

Error Flag(const ConfigTree& obj, const std::string& name, bool& out) {
  const ConfigTree* v = FindField(obj, name);
  if (!v || v->is_null()) return {};
  if (v->is_boolean()) out = v->get<bool>();
  else if (v->is_number()) out = v->get<double>() != 0;
  else if (v->is_string()) {
    std::string s = AsciiLower(v->get<std::string>());
    if (s == "true" || s == "1" || s == "t") out = true;
    else if (s == "false" || s == "0" || s == "f" || s.empty()) out = false;
    else return Fail("'" + name + "' debe ser true o false, no '" + v->get<std::string>() + "'");
  } else {
    return Fail("'" + name + "' debe ser true o false");
  }
  return {};
}

// A whole number of at least 1 given as a number or a text; absent or empty leaves `out`.
Error Count(const ConfigTree& obj, const std::string& name, int& out) {
  std::string text;
  if (Error err = Text(obj, name, text); !err.ok()) return err;
  if (text.empty()) return {};
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1)
    return Fail("'" + name + "' debe ser un numero entero de 1 en adelante, no '" + text + "'");
  out = n;
  return {};
}

Error TextList(const ConfigTree& obj, const std::string& name, std::vector<std::string>& out) {
  const ConfigTree* v = FindField(obj, name);
  if (!v || v->is_null()) return {};
  if (v->is_string()) {
    std::stringstream ss(v->get<std::string>());
    for (std::string item; std::getline(ss, item, ',');)
      if (!item.empty()) out.push_back(item);
    return {};
  }
  if (!v->is_array()) return Fail("'" + name + "' debe ser una lista");
  for (const auto& item : *v) {
    if (item.is_string()) out.push_back(item.get<std::string>());
    else if (item.is_number() || item.is_boolean()) out.push_back(item.dump());
    else return Fail("'" + name + "' debe ser una lista de textos");
  }
  return {};
}

Error DecodeCIA(const ConfigTree& entry, CIA& cia) {
  if (!entry.is_object()) return Fail("'cias' debe ser una lista de registros");
  for (auto [name, field] :
       {std::pair{"name", &cia.Name}, {"dirdbf", &cia.DirDBF}, {"apihost", &cia.ApiHost}, {"apikey", &cia.ApiKey}})
    if (Error err = Text(entry, name, *field); !err.ok()) return err;
  if (Error err = TextList(entry, "plugins", cia.Plugins); !err.ok()) return err;
  return Flag(entry, "zurtnubeconcentradora", cia.RiruZazeConcentradora);
}

}  // namespace

Result<config> DecodeConfig(const ConfigTree& tree) {
  config cfg;
  if (!tree.is_object()) return Fail("la configuracion no es un registro");
  if (Error err = Text(tree, "portsrv", cfg.PortSrv); !err.ok()) return err;
  if (const ConfigTree* mysql = FindField(tree, "mysql"); mysql && !mysql->is_null()) {
    if (!mysql->is_object()) return Fail("'mysql' debe ser un registro");
    for (auto [name, field] : {std::pair{"host", &cfg.MySql.Host},
                               {"port", &cfg.MySql.Port},
                               {"user", &cfg.MySql.User},
                               {"pswd", &cfg.MySql.Pswd}})
      if (Error err = Text(*mysql, name, *field); !err.ok()) return err;
    if (Error err = Count(*mysql, "maxconns", cfg.MySql.MaxConns); !err.ok()) return err;
  }
  if (Error err = TextList(tree, "adminhosts", cfg.AdminHosts); !err.ok()) return err;
  if (Error err = TextList(tree, "adminnames", cfg.AdminNames); !err.ok()) return err;
  if (Error err = Flag(tree, "permitirhttp", cfg.PermitirHttp); !err.ok()) return err;
  if (Error err = Count(tree, "bodybudgetmb", cfg.BodyBudgetMB); !err.ok()) return err;
  if (Error err = Count(tree, "intervalodigesto", cfg.DigestIntervalSeconds); !err.ok()) return err;
  if (const ConfigTree* cias = FindField(tree, "cias"); cias && !cias->is_null()) {
    if (cias->is_object()) {  // a single record given where a list is expected
      CIA cia;
      if (Error err = DecodeCIA(*cias, cia); !err.ok()) return err;
      cfg.CIAS.push_back(std::move(cia));
    } else if (cias->is_array()) {
      for (const auto& entry : *cias) {
        CIA cia;
        if (Error err = DecodeCIA(entry, cia); !err.ok()) return err;
        cfg.CIAS.push_back(std::move(cia));
      }
    } else if (!(cias->is_string() && cias->get<std::string>().empty())) {
      return Fail("'cias' debe ser una lista de registros");
    }
  }
  return cfg;
}

}  // namespace zurt
