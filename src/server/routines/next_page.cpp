#include "server/routines/next_page.h"

#include <system_error>
#include <utility>

#include "store/own_events.h"
#include "utils/errors.h"

namespace zurt {

NextPage::NextPage(const qelvan& client, int64_t afterId) : after_(std::to_string(afterId)) {
  // A thread that cannot be had is no failure: the run polls when it gets
  // there, as it would without the look-ahead.
  try {
    poll_ = std::thread([this, &client] {
      // Guarded: an unexpected failure is logged and leaves no page.
      RecoverError([&] {
        const int64_t started = NowMicros();
        page_.emplace(PolledPage{started, client.GetEventsAfter(after_)});
      });
    });
  } catch (const std::system_error& e) {
    ReportError(Fail(std::string("sin hilo para pedir la pagina siguiente a QELVAN: ") + e.what()));
  }
}

NextPage::~NextPage() { wait(); }

void NextPage::wait() {
  if (poll_.joinable()) poll_.join();
}

std::optional<PolledPage> NextPage::TakeAt(const std::string& lastID) {
  wait();
  if (lastID != after_ || !page_) return std::nullopt;
  std::optional<PolledPage> taken = std::move(page_);
  page_.reset();
  return taken;
}

}  // namespace zurt
