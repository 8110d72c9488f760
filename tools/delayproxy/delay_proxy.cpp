#include "delayproxy/delay_proxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>  // before Asio, whose coroutine header uses std::exchange
#include <vector>

#include <boost/asio.hpp>

#include "base/mutex.h"

namespace zurt {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One direction of a connection: reads from `from`, writes each chunk to
// `to` once its due time has come, in order.
struct Pipe {
  tcp::socket& from;
  tcp::socket& to;
  asio::steady_timer timer;
  std::array<char, 16384> buf{};
  struct Chunk {
    Clock::time_point due;
    std::vector<char> data;
  };
  std::deque<Chunk> queue;
  // True from the first wait until the queue is empty, timer waits included, so a Pipe has at most
  // one Drain chain and its chunks cannot overlap.
  bool writing = false;
  bool ended = false;  // `from` reached its end; `to` is shut down once the queue drains

  Pipe(tcp::socket& f, tcp::socket& t) : from(f), to(t), timer(f.get_executor()) {}
};

// Which answers are lost (DelayProxy::LoseAnswerEvery); touched on the io
// thread only, but for the count of answers lost.
struct AnswerLoss {
  int every = 0;
  std::string head;
  int matched = 0;
  std::atomic<int> lost{0};
};

// The request lines seen (DelayProxy::RequestLines); written on the io
// thread, read by the caller's.
struct RequestLog {
  mutable Mutex mu;
  std::vector<std::string> lines GUARDED_BY(mu);

  void Add(std::string_view start) {
    const size_t end = start.find("\r\n");
    MutexLock lock(mu);
    lines.emplace_back(start.substr(0, end));
  }
  std::vector<std::string> Lines() const {
    MutexLock lock(mu);
    return lines;
  }
};

// One direction of the simulated link: the moment its last chunk has passed.
struct Wire {
  Clock::time_point freeAt{};
  std::atomic<long long> bytes{0};
};

// The link every connection shares (DelayProxy::LimitRate); touched on the
// io thread only, but for the byte counts.
struct LinkShape {
  std::chrono::microseconds oneWay{0};
  long long bitsPerSecond = 0;  // 0: no limit
  Wire up, down;

  // When a chunk of `n` bytes read now on `wire`, sent no sooner than
  // `notBefore`, reaches the other side.
  Clock::time_point Arrival(Wire& wire, size_t n, Clock::time_point notBefore) {
    wire.bytes += static_cast<long long>(n);
    Clock::time_point passed = std::max(Clock::now(), notBefore);
    if (bitsPerSecond > 0) {
      const auto onWire = std::chrono::nanoseconds(static_cast<long long>(n) * 8 * 1'000'000'000LL / bitsPerSecond);
      passed = std::max(passed, wire.freeAt) + onWire;
      wire.freeAt = passed;
    }
    return passed + oneWay;
  }
};

struct Link : std::enable_shared_from_this<Link> {
  tcp::socket client, server;
  Pipe up{client, server}, down{server, client};
  Clock::time_point accepted = Clock::now();
  LinkShape& shape;
  AnswerLoss& loss;
  RequestLog& requests;
  bool atRequestStart = true;  // the next bytes from the client begin a request
  bool loseAnswer = false;     // the request in flight is one whose answer is lost

  Link(tcp::socket c, LinkShape& s, AnswerLoss& l, RequestLog& r)
      : client(std::move(c)), server(client.get_executor()), shape(s), loss(l), requests(r) {}

  // Looks at what just came on `p` for the start of a request or an answer.
  // True when the link was closed to lose that answer.
  bool Watch(Pipe& p, const char* data, size_t n) {
    if (&p == &up) {
      if (atRequestStart) requests.Add(std::string_view(data, n));
      if (atRequestStart && loss.every > 0) {
        const std::string_view start(data, std::min(n, loss.head.size()));
        if (start == loss.head && ++loss.matched % loss.every == 0) loseAnswer = true;
      }
      atRequestStart = false;
      return false;
    }
    if (loseAnswer) {
      ++loss.lost;
      Close();
      return true;
    }
    atRequestStart = true;
    return false;
  }

  void Start(const tcp::endpoint& target) {
    auto self = shared_from_this();
    server.async_connect(target, [self](boost::system::error_code ec) {
      if (ec) return self->Close();
      boost::system::error_code ignored;
      // Without no_delay, the system could hold small writes back and add waits of its own to the
      // intended delay.
      self->client.set_option(tcp::no_delay(true), ignored);
      self->server.set_option(tcp::no_delay(true), ignored);
      self->Read(self->up);
      self->Read(self->down);
    });
  }

  void Read(Pipe& p) {
    auto self = shared_from_this();
    p.from.async_read_some(asio::buffer(p.buf), [self, &p](boost::system::error_code ec, size_t n) {
      if (ec) {
        p.ended = true;
        if (!p.writing) self->Drain(p);
        return;
      }
      if (self->Watch(p, p.buf.data(), n)) return;
      // A new connection's first bytes wait for the handshake's round trip.
      const bool upward = &p == &self->up;
      const Clock::time_point due =
          upward ? self->shape.Arrival(self->shape.up, n, self->accepted + 2 * self->shape.oneWay)
                 : self->shape.Arrival(self->shape.down, n, Clock::time_point{});
      p.queue.push_back({due, std::vector<char>(p.buf.begin(), p.buf.begin() + static_cast<long>(n))});
      if (!p.writing) self->Drain(p);
      self->Read(p);
    });
  }

  void Drain(Pipe& p) {
    if (p.queue.empty()) {
      p.writing = false;
      if (p.ended) {
        boost::system::error_code ignored;
        // Only the sending side is shut down, so the opposite direction can still carry data.
        p.to.shutdown(tcp::socket::shutdown_send, ignored);
      }
      return;
    }
    p.writing = true;
    auto self = shared_from_this();
    p.timer.expires_at(p.queue.front().due);
    p.timer.async_wait([self, &p](boost::system::error_code ec) {
      if (ec) return;
      // The write uses the front chunk's own memory, so the chunk is popped only on completion.
      // Read may append meanwhile, as push_back on a deque leaves its elements in place.
      asio::async_write(p.to, asio::buffer(p.queue.front().data), [self, &p](boost::system::error_code ec, size_t) {
        if (ec) return self->Close();
        p.queue.pop_front();
        self->Drain(p);
      });
    });
  }

  // Closing makes the pending operations complete with an error. As their callbacks finish, they
  // drop their references and the Link is freed.
  void Close() {
    boost::system::error_code ignored;
    client.close(ignored);
    server.close(ignored);
    up.timer.cancel();
    down.timer.cancel();
  }
};

}  // namespace

struct DelayProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint target;
  LinkShape shape;
  std::atomic<int> accepted{0};
  AnswerLoss loss;
  RequestLog requests;
  std::list<std::weak_ptr<Link>> links;  // touched on the io thread only
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++accepted;
      auto link = std::make_shared<Link>(std::move(socket), shape, loss, requests);
      links.remove_if([](const std::weak_ptr<Link>& l) { return l.expired(); });
      links.push_back(link);
      link->Start(target);
      Accept();
    });
  }

  // Runs `fn` on the io thread and waits for it.
  template <typename Fn>
  void OnIoThread(Fn fn) {
    // Capturing by reference works because the caller blocks until `fn` has run. Calling this on
    // the io thread itself would deadlock, and so would calling it when that thread is not
    // running.
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

DelayProxy::DelayProxy(int targetPort, std::chrono::microseconds oneWay) : impl_(std::make_unique<Impl>()) {
  const auto loopback = asio::ip::address_v4::loopback();
  impl_->target = tcp::endpoint(loopback, static_cast<unsigned short>(targetPort));
  impl_->shape.oneWay = oneWay;
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind(tcp::endpoint(loopback, 0));
  impl_->acceptor.listen();
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

DelayProxy::~DelayProxy() {
  // CloseAll waits for the io thread, so it must come before stop(). The join then ensures that
  // nothing uses Impl when it is destroyed.
  CloseAll();
  impl_->io.stop();
  impl_->thread.join();
}

int DelayProxy::Port() const { return impl_->acceptor.local_endpoint().port(); }

int DelayProxy::ConnectionsAccepted() const { return impl_->accepted.load(); }

void DelayProxy::LoseAnswerEvery(int every, const std::string& head) {
  impl_->OnIoThread([&] {
    impl_->loss.every = every;
    impl_->loss.head = head;
    impl_->loss.matched = 0;
  });
}

int DelayProxy::AnswersLost() const { return impl_->loss.lost.load(); }

std::vector<std::string> DelayProxy::RequestLines() const { return impl_->requests.Lines(); }

void DelayProxy::LimitRate(long long bitsPerSecond) {
  impl_->OnIoThread([&] { impl_->shape.bitsPerSecond = std::max(0LL, bitsPerSecond); });
}

long long DelayProxy::BytesUp() const { return impl_->shape.up.bytes.load(); }

long long DelayProxy::BytesDown() const { return impl_->shape.down.bytes.load(); }

void DelayProxy::CloseAll() {
  // The acceptor stays open, so clients can connect again afterwards.
  impl_->OnIoThread([this] {
    for (auto& weak : impl_->links)
      if (auto link = weak.lock()) link->Close();
  });
}

}  // namespace zurt
