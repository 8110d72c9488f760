// One Session per connection, living on its own strand of the I/O context
// (the shape of Boost.Beast's advanced server): wait for a request, read
// its head and body under one deadline, hand it to the handler pool, write
// the answer, and wait again. The timeouts are the stream's own, so a slow
// client is closed by a timer and never holds a thread.
//
// The table of open sessions, guarded by one mutex, serves the cap on
// connections: each session publishes its phase and since when it is in
// it, and the acceptor picks the one to close from that.
#include "routes/http_server.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/listen_socket.h"

namespace zurt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// What a closing connection may still send, discarded so that the client
// reads our answer instead of a reset, and for how long at most.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr size_t kReadChunk = 4096;
// A failed accept (out of descriptors, say) is tried again after a pause.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

enum class Phase { Idle, Reading, Handling, Writing, Lingering };

// A request body kept as it arrives. With a Content-Length it goes into
// one block of that size; a chunked one into blocks of kBlock bytes, so a
// body refused halfway never holds more than what came (a growing string
// would hold up to twice that while it moves to a larger buffer).
struct BlockBody {
  static constexpr size_t kBlock = 1u << 20;

  struct value_type {
    std::vector<std::string> blocks;
    size_t size = 0;

    std::string Join() {
      if (blocks.size() == 1) return std::move(blocks.front());
      std::string whole;
      whole.reserve(size);
      for (const std::string& b : blocks) whole += b;
      blocks.clear();
      return whole;
    }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length && *length > 0) {
        body_.blocks.emplace_back();
        body_.blocks.back().reserve(static_cast<size_t>(*length));
      }
      ec = {};
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
      ec = {};
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    void append(const char* data, size_t n) {
      while (n > 0) {
        if (body_.blocks.empty() || body_.blocks.back().size() == body_.blocks.back().capacity()) {
          body_.blocks.emplace_back();
          body_.blocks.back().reserve(kBlock);
        }
        std::string& last = body_.blocks.back();
        const size_t take = std::min(n, last.capacity() - last.size());
        last.append(data, take);
        body_.size += take;
        data += take;
        n -= take;
      }
    }

    value_type& body_;
  };
};

int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Failures of the parser that mean the client did not speak HTTP; the
// others (the peer left, a timeout) end the connection without an answer.
bool isBadHead(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

struct HttpServer::Impl {
  class Session;

  Impl(HttpService& s, ServerLimits l)
      : service(s), limits(l), handlers(static_cast<size_t>(std::max(1, l.handlerThreads))) {}

  ~Impl() {
    ioc.stop();
    // Pending handler tasks hold sessions whose streams belong to ioc: the
    // pool goes first (see the member order as well).
    handlers.stop();
    handlers.join();
  }

  void accept();
  void onAccept(beast::error_code ec, tcp::socket socket);
  // Makes room for one more connection; false when nothing can be closed.
  bool admit(Session* session);
  void forget(Session* session, bool evicted);
  std::shared_ptr<Session> chooseVictim();  // with mu held

  HttpService& service;
  const ServerLimits limits;

  std::mutex mu;
  std::unordered_set<Session*> sessions;  // guarded by mu
  size_t evicting = 0;                    // sessions told to close, still in the table

  net::io_context ioc;
  net::thread_pool handlers;  // destroyed before ioc
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptRetry{ioc};
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
    since = nowTicks();
  }
  ~Session() { server_.forget(this, evicted); }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->awaitRequest(); });
  }
  void Close() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  std::atomic<Phase> phase{Phase::Idle};
  std::atomic<int64_t> since{0};
  bool evicted = false;  // guarded by the server's mu

 private:
  void enter(Phase p) {
    phase = p;
    since = nowTicks();
  }

  void awaitRequest() {
    enter(Phase::Idle);
    if (buffer_.size() > 0) return readHead();  // the client sent its next request already
    stream_.expires_after(server_.limits.idleTime);
    stream_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->readHead();
    });
  }

  void readHead() {
    enter(Phase::Reading);
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_.limits.maxHeaderBytes));
    parser_->body_limit(server_.limits.maxBodyBytes);  // chunked bodies are counted as they arrive
    // One deadline for head and body together.
    stream_.expires_after(server_.limits.requestTime);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(Received::HeadTooLarge);
    if (ec == http::error::body_limit) return refuse(Received::BodyTooLarge);  // by its Content-Length
    if (ec && isBadHead(ec)) return refuse(Received::BadHead);
    if (ec) return close();
    const auto& head = parser_->get();
    fillHead();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > server_.limits.maxHeaderCount) {
      return refuse(Received::HeadTooLarge);
    }
    if (parser_->is_done()) return onBody({});
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(Received::BodyTooLarge);
    if (ec) {
      closeAfter_ = true;
      return dispatch(Received::BodyFailed);
    }
    request_.body = parser_->get().body().Join();
    keepAlive_ = parser_->keep_alive();
    dispatch(Received::Whole);
  }

  void fillHead() {
    const auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    request_.path = DecodePercent(request_.target.substr(0, request_.target.find('?')));
    request_.remote_addr = remote_;
    request_.headers.clear();
    for (const auto& field : head) request_.headers.emplace_back(field.name_string(), field.value());
    version_ = head.version() == 10 ? 10 : 11;
  }

  // Answers a request that cannot go on; the connection ends after the answer.
  void refuse(Received how) {
    closeAfter_ = true;
    fillHead();
    dispatch(how);
  }

  void dispatch(Received how) {
    enter(Phase::Handling);
    net::post(server_.handlers, [self = shared_from_this(), how] {
      const bool served = RecoverError([&] { self->server_.service.Serve(self->request_, how, self->response_); });
      if (!served) {
        self->response_ = Response();
        self->response_.status = 500;
      }
      net::post(self->stream_.get_executor(), [self] { self->write(); });
    });
  }

  void write() {
    enter(Phase::Writing);
    message_ = {};
    message_.version(version_);
    message_.result(static_cast<unsigned>(response_.status));
    for (const auto& [name, value] : response_.headers) message_.insert(name, value);
    message_.body() = std::move(response_.body);
    message_.keep_alive(keepAlive_ && !closeAfter_);
    message_.prepare_payload();
    if (request_.method == "HEAD") message_.body().clear();  // the length stays, the bytes do not go
    stream_.expires_after(server_.limits.writeTime);
    http::async_write(stream_, message_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      if (self->closeAfter_) return self->linger();
      if (!self->keepAlive_) return self->close();
      self->reset();
      self->awaitRequest();
    });
  }

  // Frees what the last request held; an idle connection keeps little.
  void reset() {
    request_ = Request();
    response_ = Response();
    message_ = {};
    parser_.reset();
    keepAlive_ = false;
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
  }

  void linger() {
    reset();
    enter(Phase::Lingering);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    discard();
  }

  void discard() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->discard();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::optional<http::request_parser<BlockBody>> parser_;
  Request request_;
  Response response_;
  http::response<http::string_body> message_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool closeAfter_ = false;
};

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::onAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    acceptRetry.expires_after(kAcceptRetry);
    acceptRetry.async_wait([this](beast::error_code waited) {
      if (!waited) accept();
    });
    return;
  }
  beast::error_code ignored;
  // Without TCP_NODELAY every keep-alive answer waits for the peer's delayed ACK.
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  if (admit(session.get())) session->Start();  // otherwise it closes as it goes
  accept();
}

bool HttpServer::Impl::admit(Session* session) {
  std::lock_guard lock(mu);
  if (sessions.size() - evicting >= limits.maxConnections) {
    std::shared_ptr<Session> victim = chooseVictim();
    if (!victim) return false;
    victim->evicted = true;
    ++evicting;
    victim->Close();
  }
  sessions.insert(session);
  return true;
}

std::shared_ptr<HttpServer::Impl::Session> HttpServer::Impl::chooseVictim() {
  // The one idle longest; failing that, the one reading a request longest.
  Session *idle = nullptr, *reading = nullptr;
  for (Session* s : sessions) {
    if (s->evicted) continue;
    const Phase p = s->phase;
    Session** best = nullptr;
    if (p == Phase::Idle || p == Phase::Lingering) {
      best = &idle;
    } else if (p == Phase::Reading) {
      best = &reading;
    } else {
      continue;  // being answered: never closed
    }
    if (!*best || s->since < (*best)->since) *best = s;
  }
  for (Session* s : {idle, reading}) {
    // A session whose last owner is gone is being destroyed: not a choice.
    if (s) {
      if (auto alive = s->weak_from_this().lock()) return alive;
    }
  }
  return nullptr;
}

void HttpServer::Impl::forget(Session* session, bool evicted) {
  std::lock_guard lock(mu);
  sessions.erase(session);
  if (evicted) --evicting;
}

HttpServer::HttpServer(HttpService& service, ServerLimits limits)
    : impl_(std::make_unique<Impl>(service, limits)) {}

HttpServer::~HttpServer() = default;

Error HttpServer::Listen(int port) {
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::any(), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return Fail(ec.message());
  SetExclusiveListenOptions(static_cast<intptr_t>(impl_->acceptor.native_handle()));
  impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return Fail(ec.message());
  }
  return {};
}

void HttpServer::Serve() {
  impl_->accept();
  auto run = [this] {
    // A completion that throws (out of memory, say) is logged and serving goes on.
    while (!RecoverError([this] { impl_->ioc.run(); })) {
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < impl_->limits.ioThreads; ++i) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

void HttpServer::Stop() { impl_->ioc.stop(); }

size_t HttpServer::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size() - impl_->evicting;
}

}  // namespace zurt
