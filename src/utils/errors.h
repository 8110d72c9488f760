// Reporting errors, and the failure guard shared by every module.
//
// The error values themselves (`Error`, `Result<T>`) are in base/error.h.
// Nothing in this project throws across a module boundary; code that meets
// a failure reports it with `CtlError`, which writes one line to the daily
// error log with the caller's file and line, and returns the error. `RecoverError` runs a routine body and turns any
// exception that escapes it into an error-log line, so an unexpected failure
// ends only that routine.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zurt {

// Writes "[time] MODULO: file | LINEA: line | ERROR: msg" to ./logs/DATE.error.log
// (and standard output). The file is the path the build recorded.
void logError(std::string_view modulo, std::string_view linea, std::string_view msg);

// Reports an error met by the caller, with the caller's file and line
// (through logError), for a failure the caller then goes on past. One
// message from one place writes at most 10 lines and 16 KiB a minute; the
// rest are counted in one line a minute (utils/log_limit.h). A message is
// cut at kMessageTextLimit (utils/foreign_text.h), as logError cuts every line.
void ReportError(const Error& err, std::source_location where = std::source_location::current());

// Reports like ReportError and returns the error unchanged, so that
// `return CtlError(err);` reads naturally.
Error CtlError(const Error& err, std::source_location where = std::source_location::current());

// Runs `body`; an exception escaping it becomes an error-log line with the
// position of the guard's caller, and RecoverError returns normally.
// Returns true when the body finished without an exception.
template <typename Body>
bool RecoverError(Body&& body, std::source_location where = std::source_location::current()) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& e) {
    try {
      ReportError(Fail(e.what()), where);
    } catch (...) {
    }
  } catch (...) {
    try {
      ReportError(Fail("excepcion desconocida"), where);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace zurt
