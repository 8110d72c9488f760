// The poll of the page after the one a remote run holds, made while the run
// applies that page, so that the round trip and the applying overlap.
//
// At most one page ahead, and only of the events after the last id of the
// page held. The poll is a SideTask (side_task.h), so it never outlives the
// run that made it; it uses only the cloud client, which lends it a kept
// connection of its own, and it never moves the position: LastID is still
// written by the RemoteCursor alone, as events are applied. The run takes
// the page only when its position is the id the poll asked after; in any
// other case (the page held ended in a failure, or anything left LastID
// elsewhere) the page is dropped unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qelvan/qelvan.h"
#include "server/routines/side_task.h"

namespace zurt {

// One poll's answer and when it was sent.
struct PolledPage {
  int64_t startedMicros = 0;  // NowMicros (store/own_events.h) just before the request
  Result<EventGET> answer;
};

class NextPage {
 public:
  // Starts the poll of the events after `afterId` on `client`, which must
  // outlive this object.
  NextPage(const qelvan& client, int64_t afterId);
  // Waits for the poll to end; a page not taken is dropped.
  ~NextPage() = default;
  NextPage(const NextPage&) = delete;
  NextPage& operator=(const NextPage&) = delete;

  // The page, when `lastID` (the run's position) is the id the poll asked
  // after; it waits for the answer. nullopt when the position is elsewhere,
  // or the poll failed unexpectedly: the caller polls again itself.
  std::optional<PolledPage> TakeAt(const std::string& lastID);

 private:
  const std::string after_;
  // Written by the poll only, read only once it has ended.
  std::optional<PolledPage> page_;
  SideTask poll_;  // last: it starts once the members above are made
};

}  // namespace zurt
