/*
 * A side task polls into a one-page slot, and TakeAt waits for it before emptying the slot.
 */
#include "server/routines/next_page.h"

#include <utility>

#include "store/own_events.h"

namespace zurt {

NextPage::NextPage(const qelvan& client, int64_t afterId)
    : after_(std::to_string(afterId)), poll_([this, &client] {
        const int64_t started = NowMicros();
        page_.emplace(PolledPage{started, client.GetEventsAfter(after_)});
      }) {}

std::optional<PolledPage> NextPage::TakeAt(const std::string& lastID) {
  poll_.Wait();
  if (lastID != after_ || !page_) return std::nullopt;
  std::optional<PolledPage> taken = std::move(page_);
  // A moved-from optional still holds a value, so without this a second call would return a
  // moved-from page.
  page_.reset();
  return taken;
}

}  // namespace zurt
