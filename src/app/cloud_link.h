// Whether a location's cloud address may carry its API key.
//
// Every call to the cloud sends the key; over plain http it crosses the
// network in clear. So an http:// address is taken only when its host is
// this machine's loopback (127.0.0.0/8, ::1, localhost: the reference
// cloud of the demo and the tests), or when the configuration says
// "permitirhttp": true. https:// is always taken. An address that is no URL
// at all passes here and fails where it is used (no connection).
// Checked when a location is registered or changed through the API and
// when a worker starts a location.
#pragma once

#include <string>

#include "utils/errors.h"

namespace zurt {

// The text of the refusal; it names the setting.
inline constexpr const char* kCleartextCloudMsg =
    "La direccion de QELVAN usa http sin cifrar hacia otro equipo y la clave viajaria en claro: "
    "use https, o \"permitirhttp\": true en la configuracion";

// An error with kCleartextCloudMsg when `apiHost` is http:// to a host off
// loopback and `permitHttp` is false; no error otherwise.
Error CheckCloudLink(const std::string& apiHost, bool permitHttp);

}  // namespace zurt
