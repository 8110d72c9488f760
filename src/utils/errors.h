// Error values and the failure guard shared by every module.
//
// An `Error` is empty on success and carries a message on failure (the
// message itself may be empty: a failure is a flag, not a text). `Result<T>`
// is a value or an error. Nothing in this project throws across a module
// boundary; code that meets a failure reports it with `CtlError`, which
// writes one line to the daily error log with the caller's file and line,
// and returns the error. `RecoverError` runs a routine body and turns any
// exception that escapes it into an error-log line, so an unexpected failure
// ends only that routine.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zurt {

class Error {
 public:
  Error() = default;  // success
  static Error Fail(std::string message) { return Error(std::move(message)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return failed_; }  // true when an error is present
  const std::string& message() const { return message_; }

 private:
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

inline Error Fail(std::string message) { return Error::Fail(std::move(message)); }

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}        // NOLINT: must be a failure

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }  // true when a value is present
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Writes "[time] MODULO: file | LINEA: line | ERROR: msg" to ./logs/DATE.error.log
// (and standard output). The file is the path the build recorded.
void logError(std::string_view modulo, std::string_view linea, std::string_view msg);

// Resolves a code position to file and line text and calls logError.
void infoError(const Error& err, const std::source_location& where);

// Reports an error met by the caller, with the caller's file and line, and
// returns it unchanged so that `return CtlError(err);` reads naturally.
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
    try { infoError(Fail(e.what()), where); } catch (...) {}
  } catch (...) {
    try { infoError(Fail("excepcion desconocida"), where); } catch (...) {}
  }
  return false;
}

}  // namespace zurt
