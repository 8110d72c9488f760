// Who may use the administrative routes of the HTTP API: registering,
// changing and removing locations, the location listing and the metrics.
// They answer programs on allowed machines, never a web page.
//
// Every administrative request:
// - comes from an address of the setting `adminhosts` (a list, or one
//   comma-separated text); without it, from loopback only (127.0.0.0/8 and
//   ::1). Addresses compare as addresses, not as texts: "::ffff:127.0.0.1"
//   is 127.0.0.1 and "0:0::1" is ::1;
// - names in its Host header (when it has one) an IP literal, localhost,
//   this machine's name or a name of the setting `adminnames`, so that a
//   page whose own name was pointed at this machine (DNS rebinding) is
//   refused.
// A location edit besides:
// - carries no Origin header other than the API's own (http:// and the
//   request's Host): a browser sends one with every cross-site POST, PUT
//   and DELETE, so a page elsewhere cannot make the edit;
// - when it carries a body (POST, PUT), says Content-Type:
//   application/json, which no page can send across sites without the
//   browser asking first (a request this API never grants).
// Refusals: 403 {"msg": "Acceso denegado"} for the address, and with an
// "error" telling why for the Host and the Origin; 415 for the type. Each
// is logged (limited per client, refusal_log.h) and changes nothing. Event
// intake and the status of one location (which needs its key) stay open.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "http/http_message.h"

namespace zurt {

enum class AdminUse { Read, Edit };

// True when `req` may use an administrative route for `use`. Otherwise
// fills `res` with the refusal, logs it and returns false. Reads the head
// only, so it runs before the body is read.
bool AdmitAdmin(App& app, const Request& req, AdminUse use, Response& res);

// Whether `clientAddr` may administer under `adminHosts` (empty: loopback only).
bool AdminAllowed(const std::vector<std::string>& adminHosts, const std::string& clientAddr);

// Whether a Host header value (a name or an address, with or without a
// port) names this machine for the administrative routes: an IP literal,
// localhost, `machineName` or one of `adminNames`, without regard to case.
bool AdminHostAllowed(const std::string& host, const std::string& machineName,
                      const std::vector<std::string>& adminNames);

}  // namespace zurt
