// Error values, the base every module builds on.
//
// An `Error` is empty on success and carries a message on failure (the
// message itself may be empty: a failure is a flag, not a text). `Result<T>`
// is a value or an error. Callers are expected to look (both are
// [[nodiscard]]) and test with `ok()`: neither converts to bool, so a
// reader never has to remember which way a conversion goes.
//
// Nothing here logs or throws; reporting lives in utils/errors.h.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zurt {

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  static Error Fail(std::string message) { return Error(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

inline Error Fail(std::string message) { return Error::Fail(std::move(message)); }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}  // NOLINT: must be a failure

  bool ok() const { return v_.index() == 0; }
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

}  // namespace zurt
