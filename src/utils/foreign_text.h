// How much of a text from outside a message may carry.
//
// A cloud's answer body, a posted document's attribute, an event document:
// input of any size that error texts, API answers and log lines quote. Each
// quote is cut to a bound, so that one hostile input cannot make a message
// (and the log that keeps it) as large as itself; what is cut says so and
// gives the full size, so a reader knows it was not the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zurt {

// A foreign text inside an error text, an answer or a log line.
inline constexpr size_t kForeignTextLimit = 1024;
// A whole message that quotes foreign texts (each already cut): the last
// guard of the error log and of the API's refusals, for a quote that was
// not cut where it was made.
inline constexpr size_t kMessageTextLimit = 4 * 1024;
// An event document inside a log record (the debug log).
inline constexpr size_t kLoggedDocumentLimit = 64 * 1024;

// `text` whole when it holds at most `limit` bytes; otherwise its first
// bytes up to `limit`, ending on a UTF-8 character boundary, followed by
// "...[cortado: N bytes]" with N the full size.
std::string CutForeign(std::string_view text, size_t limit = kForeignTextLimit);
// The same without a copy when `text` fits: a view of `text`, or of
// `storage` holding the cut text (for the writers of every event's lines).
std::string_view CutForeign(std::string_view text, std::string& storage, size_t limit = kForeignTextLimit);

}  // namespace zurt
