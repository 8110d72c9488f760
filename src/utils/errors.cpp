/*
 * Sends an error and its call site to logError as text.
 */
#include "utils/errors.h"

#include <string>

namespace zurt {

void ReportError(const Error& err, std::source_location where) {
  logError(where.file_name(), std::to_string(where.line()), err.message());
}

// Passes `where` on, since ReportError's default would log this file's position.
Error CtlError(const Error& err, std::source_location where) {
  ReportError(err, where);
  return err;
}

}  // namespace zurt
