// The poll of the page after the one a remote run holds, made while the run
// applies that page, so that the round trip and the applying overlap.
//
// At most one page ahead, and only of the events after the last id of the
// page held. The poll runs on a thread of its own that this object starts
// and joins, so it never outlives the run that made it; it uses only the
// cloud client, which lends it a kept connection of its own, and it never
// moves the position: LastID is still written by the RemoteCursor alone, as
// events are applied. The run takes the page only when its position is the
// id the poll asked after; in any other case (the page held ended in a
// failure, or anything left LastID elsewhere) the page is dropped unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "qelvan/qelvan.h"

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
  ~NextPage();
  NextPage(const NextPage&) = delete;
  NextPage& operator=(const NextPage&) = delete;

  // The page, when `lastID` (the run's position) is the id the poll asked
  // after; it waits for the answer. nullopt when the position is elsewhere,
  // or the poll could not be made: the caller polls again itself.
  std::optional<PolledPage> TakeAt(const std::string& lastID);

 private:
  void wait();

  const std::string after_;
  // Written by the poll's thread only, read only once it has been joined.
  std::optional<PolledPage> page_;
  std::thread poll_;
};

}  // namespace zurt
