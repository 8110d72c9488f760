/*
 * Runs the plug-in's request loop after checking the environment set by the host. The main thread
 * reads lines and starts a detached thread for each request; that thread computes the answer and
 * writes it. A shared Session keeps the server, the output pipe and the count of running requests
 * alive for those threads. At end of input the main thread waits for the count to reach zero.
 */
#include "plugin-interface/serve.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "platform/plugin_stdio.h"
#include "plugin-interface/line_reader.h"
#include "plugin-interface/protocol.h"
#include "plugin-interface/rpc_server.h"

namespace zurt {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(2);

// An unset variable arrives as null and counts as no offer. Items are compared exactly: "1,2"
// matches version 2, but "1, 2" does not because the space stays in the item.
bool HostOffersOurVersion(const char* versions) {
  if (!versions) return false;
  std::stringstream list(versions);
  std::string item;
  while (std::getline(list, item, ','))
    if (item == std::to_string(kPluginProtocolVersion)) return true;
  return false;
}

// What the request threads share with the loop; kept alive by each thread.
struct Session {
  explicit Session(std::shared_ptr<EventPlugin> impl) : server(std::move(impl)) {}
  EventPluginRPCServer server;
  std::unique_ptr<PipeEnd> out;
  Mutex mu;
  std::condition_variable_any idle;
  int inFlight GUARDED_BY(mu) = 0;
};

}  // namespace

int Serve(std::shared_ptr<EventPlugin> impl) {
  const char* cookie = std::getenv(std::string(kPluginCookieKey).c_str());
  if (!cookie || cookie != kPluginCookieValue) {
    std::fputs(
        "Este programa es un plugin de eventos de zurtsync: no se ejecuta directamente, "
        "lo inicia zurtsync.\n",
        stderr);
    return 1;
  }
  if (!HostOffersOurVersion(std::getenv(std::string(kPluginVersionsKey).c_str()))) {
    std::fprintf(stderr, "El plugin habla la version %d del protocolo y el host no la ofrece.\n",
                 kPluginProtocolVersion);
    return 1;
  }
  Result<ProtocolStdio> stdio = TakeStdioForProtocol();
  if (!stdio.ok()) {
    std::fprintf(stderr, "El plugin no pudo preparar su canal: %s\n", stdio.error().message().c_str());
    return 1;
  }
  auto session = std::make_shared<Session>(std::move(impl));
  session->out = std::move(stdio->out);
  // Must be the first line on the pipe, so it is written before any request thread exists.
  if (Error e = session->out->WriteAll(std::string(kPluginHandshakeLine) + "\n"); !e.ok()) return 1;

  LineReader requests(stdio->in.get());
  while (std::optional<std::string> line = requests.Next()) {
    if (line->empty()) continue;
    {
      MutexLock lock(session->mu);
      // Counted here and not in the new thread; otherwise the final wait could see zero while a
      // request was still starting.
      ++session->inFlight;
    }
    std::thread([session, line = std::move(*line)] {
      std::optional<std::string> answer = session->server.HandleLine(line);
      if (answer) (void)session->out->WriteAll(*answer + "\n");
      MutexLock lock(session->mu);
      // The count drops after the answer is written, so a count of zero means no answer is still
      // on its way out.
      if (--session->inFlight == 0) session->idle.notify_all();
    }).detach();
  }

  MutexLock lock(session->mu);
  if (session->idle.wait_for(lock, kDrainLimit, [&]() REQUIRES(session->mu) { return session->inFlight == 0; }))
    return 0;
  // Request threads are still running here. _Exit ends them without running static destructors
  // they might depend on, but it does not flush, so that is done first.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zurt
