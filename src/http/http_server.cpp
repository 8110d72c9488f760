// One Session per connection, owned by one server thread and its I/O
// context (so it needs no strand): wait for a request, read its head and
// body under one deadline, serve it on the spot, write the answer, and
// wait again. The acceptor has a thread and context of its own, so a
// thread busy in a handler never delays new connections.
//
// Deadlines are plain numbers on the session, checked by a periodic sweep
// of each context's sessions rather than one timer per operation: setting
// a timer for every read and write would cost kernel calls per request.
//
// The table of open sessions, guarded by one mutex and changed only when a
// connection opens or closes, serves the cap on connections and the sweep:
// each session publishes its phase and since when it is in it, and the
// acceptor picks the one to close from that.
#include "http/http_server.h"

#include <atomic>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/mutex.h"
#include "http/simple_request.h"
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
constexpr size_t kReadChunk = 16 * 1024;
// The first read of a request asks for less: a typical request fits, and a
// buffer this small is kept between requests instead of being freed and
// allocated again for every one.
constexpr size_t kFirstReadChunk = 4 * 1024;
// A failed accept (out of descriptors, say) is tried again after a pause.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

enum class Phase { Idle, Reading, Handling, Writing, Lingering };

// The error a body reader gives when the budget of bodies in flight has no
// room left for it.
const beast::error_code kNoBudget = net::error::no_buffer_space;

// The share of the server's budget of bodies in flight that one
// connection's request holds, from its first body byte until its answer is
// written.
class BodyCharge {
 public:
  BodyCharge(std::atomic<size_t>& inFlight, size_t budget) : inFlight_(inFlight), budget_(budget) {}
  ~BodyCharge() { Release(); }
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;

  // Takes `n` more bytes; false, taking nothing, when they do not fit.
  bool Take(size_t n) {
    if (budget_ == 0) return true;
    size_t now = inFlight_.load();
    do {
      if (n > budget_ || now > budget_ - n) return false;
    } while (!inFlight_.compare_exchange_weak(now, now + n));
    held_ += n;
    return true;
  }
  void Release() {
    if (held_ > 0) inFlight_.fetch_sub(held_);
    held_ = 0;
  }

 private:
  std::atomic<size_t>& inFlight_;
  const size_t budget_;
  size_t held_ = 0;
};

// Control characters (C0 and DEL) have no place in a target, raw or
// %-encoded: a path is echoed into the Location header of a redirect.
bool hasControl(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header line that cannot break the answer: a token for a name, and a
// value of visible characters, blanks and tabs (or bytes of UTF-8).
bool writableHeader(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// A request body kept as it arrives. With a Content-Length it goes into
// one block of that size; a chunked one into blocks of kBlock bytes, so a
// body refused halfway never holds more than what came (a growing string
// would hold up to twice that while it moves to a larger buffer).
struct BlockBody {
  static constexpr size_t kBlock = 1u << 20;

  struct value_type {
    std::vector<std::string> blocks;
    size_t size = 0;
    BodyCharge* charge = nullptr;  // the connection's share of the budget; set before parsing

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
      if (length && *length > 0) {  // its budget was taken with the head (checkHead)
        body_.blocks.emplace_back();
        body_.blocks.back().reserve(static_cast<size_t>(*length));
      }
      ec = {};
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      size_t taken = 0;
      ec = {};
      for (const auto b : beast::buffers_range_ref(buffers)) {
        if (!append(static_cast<const char*>(b.data()), b.size())) {
          ec = kNoBudget;
          break;
        }
        taken += b.size();
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    // False when a new block of a chunked body does not fit the budget (a
    // body of known length is one block, charged whole with its head).
    bool append(const char* data, size_t n) {
      while (n > 0) {
        if (body_.blocks.empty() || body_.blocks.back().size() == body_.blocks.back().capacity()) {
          if (!body_.charge->Take(kBlock)) return false;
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
      return true;
    }

    value_type& body_;
  };
};

int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

int64_t ticksOf(std::chrono::steady_clock::duration d) { return d.count(); }

// How often each context looks for sessions past their deadline: a few
// times per shortest limit, between 10 ms and 1 s.
std::chrono::milliseconds sweepInterval(const ServerLimits& l) {
  const auto shortest = std::min(
      {l.requestTime, l.idleTime, l.writeTime, std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime)});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

}  // namespace

struct HttpServer::Impl {
  class Session;

  // One server thread's I/O context: it runs the sessions given to it and
  // a sweep of their deadlines.
  struct Context {
    net::io_context ioc{1};
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    net::steady_timer sweep{ioc};
    std::atomic<size_t> sessions{0};
  };

  Impl(HttpService& s, ServerLimits l) : service(s), limits(l), sweepEvery(sweepInterval(l)) {
    for (int i = 0; i < std::max(1, l.threads); ++i) contexts.push_back(std::make_unique<Context>());
  }

  void accept();
  void onAccept(beast::error_code ec, Context& ctx, tcp::socket socket);
  Context& leastLoaded();
  void armSweep(Context& ctx);
  void sweep(Context& ctx);
  // Makes room for one more connection; false when nothing can be closed.
  bool admit(Session* session) EXCLUDES(mu);
  void forget(Session* session) EXCLUDES(mu);
  std::shared_ptr<Session> chooseVictim() REQUIRES(mu);

  HttpService& service;
  const ServerLimits limits;
  const std::chrono::milliseconds sweepEvery;
  std::atomic<size_t> bodiesInFlight{0};  // bytes taken from limits.bodyBudgetBytes

  Mutex mu;
  // The open sessions, each with whether it was told to close to make room.
  std::unordered_map<Session*, bool> sessions GUARDED_BY(mu);
  size_t evicting GUARDED_BY(mu) = 0;  // sessions told to close, still in the table

  std::vector<std::unique_ptr<Context>> contexts;
  net::io_context acceptContext{1};
  tcp::acceptor acceptor{acceptContext};
  net::steady_timer acceptRetry{acceptContext};
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, Context& ctx, tcp::socket socket)
      : ctx(ctx),
        server_(server),
        socket_(std::move(socket)),
        charge_(server.bodiesInFlight, server.limits.bodyBudgetBytes) {
    beast::error_code ec;
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
    socket_.non_blocking(true, ec);  // the answer is written at once, as far as the socket takes it
    since = nowTicks();
  }
  ~Session() { server_.forget(this); }

  void Start() {
    net::post(ctx.ioc, [self = shared_from_this()] { self->awaitRequest(); });
  }
  // Closes the connection unless it is being answered (see dispatch).
  void Close() {
    net::post(ctx.ioc, [self = shared_from_this()] {
      if (self->phase != Phase::Handling) self->close();
    });
  }
  // On the session's context: closes it if its deadline has passed.
  void CloseIfLate(int64_t now) {
    if (deadline_ != 0 && now >= deadline_) close();
  }

  Context& ctx;
  std::atomic<Phase> phase{Phase::Idle};
  std::atomic<int64_t> since{0};

 private:
  void enter(Phase p) {
    phase = p;
    since = nowTicks();
  }

  void expiresAfter(std::chrono::steady_clock::duration d) { deadline_ = nowTicks() + ticksOf(d); }

  // Waits for the next request: idleTime until its first byte, then
  // requestTime for the whole of it. Bytes are parsed as they come, so a
  // request that arrives in one packet costs one read.
  void awaitRequest() {
    enter(Phase::Idle);
    parser_.reset();  // made for the request only if the plain reader leaves it (parse)
    headChecked_ = false;
    if (buffer_.size() > 0) {  // the client sent its next request already
      startRequest();
      return parse();
    }
    expiresAfter(server_.limits.idleTime);
    readMore();
  }

  void startRequest() {
    enter(Phase::Reading);
    expiresAfter(server_.limits.requestTime);  // one deadline for head and body together
  }

  void readMore() {
    const size_t chunk = phase == Phase::Idle && buffer_.size() == 0 ? kFirstReadChunk : kReadChunk;
    socket_.async_read_some(buffer_.prepare(chunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->onReadFailed();
      self->buffer_.commit(n);
      if (self->phase == Phase::Idle) self->startRequest();
      self->parse();
    });
  }

  void parse() {
    if (!parser_) {
      if (takeSimple()) return;
      startParser();
    }
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return onParseError(ec);
      if (!headChecked_ && parser_->is_header_done()) {
        headChecked_ = true;
        fillHead();
        if (!checkHead()) return;
      }
      if (used == 0) break;
    }
    if (parser_->is_done()) {
      request_.body = parser_->get().body().Join();
      keepAlive_ = parser_->keep_alive();
      return dispatch(Received::Whole);
    }
    readMore();
  }

  void startParser() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_.limits.maxHeaderBytes));
    parser_->body_limit(server_.limits.maxBodyBytes);  // chunked bodies are counted as they arrive
    parser_->get().body().charge = &charge_;
    // Not eager until the head is checked: the parser stops after the head,
    // so no body byte is taken (nor its budget charged) before checkHead.
    parser_->eager(false);
  }

  // A plain request wholly in the buffer (http/simple_request.h), read
  // and served without the general parser; false leaves it to that parser.
  bool takeSimple() {
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const ServerLimits& limits = server_.limits;
    std::optional<SimpleRequest> simple =
        ReadSimpleRequest(bytes, {limits.maxHeaderBytes, limits.maxHeaderCount, limits.maxBodyBytes});
    if (!simple) return false;
    setHead(simple->method, simple->target, static_cast<unsigned>(simple->version));
    for (const auto& [name, value] : simple->headers) request_.headers.emplace_back(name, value);
    request_.body.assign(simple->body);
    keepAlive_ = simple->version == 11;  // no Connection header: the version's default
    buffer_.consume(simple->size);
    if (!cleanTarget()) {
      closeAfter_ = true;
      dispatch(Received::BadHead);
      return true;
    }
    dispatch(Received::Whole);
    return true;
  }

  bool cleanTarget() const { return !hasControl(request_.target) && !hasControl(request_.path); }

  void onParseError(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(Received::HeadTooLarge);
    if (ec == http::error::body_limit) return refuse(Received::BodyTooLarge);
    if (ec == kNoBudget) return refuse(Received::Busy);
    refuse(parser_->is_header_done() ? Received::BodyFailed : Received::BadHead);
  }

  // The peer left, reset, or ran out of time: mid-body the service hears
  // of it, otherwise the connection just ends.
  void onReadFailed() {
    if (phase == Phase::Reading && parser_ && parser_->is_header_done()) return refuse(Received::BodyFailed);
    close();
  }

  // What can be decided once the head is in; false when the request was
  // refused or the body waits for our 100 Continue.
  bool checkHead() {
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > server_.limits.maxHeaderCount) {
      refuse(Received::HeadTooLarge);
      return false;
    }
    if (!cleanTarget()) {
      refuse(Received::BadHead);
      return false;
    }
    if (!admitHead()) return false;
    // A body of known length takes its whole share before a byte of it is
    // read; a chunked one takes a block at a time as it comes.
    const auto length = parser_->content_length();
    if (length && *length > 0 && !charge_.Take(static_cast<size_t>(*length))) {
      refuse(Received::Busy);
      return false;
    }
    parser_->eager(true);  // from here on the body is read as it comes
    if (!parser_->is_done() && beast::iequals(head[http::field::expect], "100-continue")) {
      net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec) return self->close();
                         self->parse();
                       });
      return false;
    }
    return true;
  }

  void fillHead() {
    const auto& head = parser_->get();
    const auto view = [](beast::string_view v) { return std::string_view(v.data(), v.size()); };
    setHead(view(head.method_string()), view(head.target()), head.version());
    request_.headers.reserve(static_cast<size_t>(std::distance(head.begin(), head.end())));
    for (const auto& field : head) request_.headers.emplace_back(field.name_string(), field.value());
  }

  // The request line of either reader; the headers follow, into the emptied list.
  void setHead(std::string_view method, std::string_view target, unsigned version) {
    request_.method.assign(method);
    request_.target.assign(target);
    request_.path = DecodePercent(request_.target.substr(0, request_.target.find('?')));
    request_.remote_addr = remote_;
    request_.headers.clear();
    version_ = version == 10 ? 10 : 11;
  }

  // Answers a request that cannot go on; the connection ends after the answer.
  void refuse(Received how) {
    closeAfter_ = true;
    fillHead();
    dispatch(how);
  }

  // The service's look at the head; false when it answered already. The
  // body, if one is still to come, is then never read: the connection
  // closes after the answer (discarding what the client still sends).
  // The look is quick (no I/O), so the request's deadline runs on through it.
  bool admitHead() {
    bool admitted = true;
    if (!RecoverError([&] { admitted = server_.service.AdmitHead(request_, response_); })) {
      response_ = Response();
      response_.status = 500;
      admitted = false;
    }
    if (admitted) return true;
    enter(Phase::Handling);
    deadline_ = 0;
    keepAlive_ = parser_->keep_alive();
    if (!parser_->is_done()) closeAfter_ = true;
    answer();
    return false;
  }

  // Serves the request here, on the thread that read it, and sends the
  // answer as far as the socket takes it without waiting (usually all).
  void dispatch(Received how) {
    enter(Phase::Handling);
    deadline_ = 0;  // the service's own time is not the client's to limit
    const bool served = RecoverError([&] { server_.service.Serve(request_, how, response_); });
    if (!served) {
      response_ = Response();
      response_.status = 500;
    }
    answer();
  }

  void answer() {
    serializeInto(wire_);
    beast::error_code ec;
    size_t sent = socket_.write_some(net::buffer(wire_), ec);
    if (ec) sent = 0;  // would block (the rest waits for the socket), or failed (found out below)
    finishWrite(sent);
  }

  // The answer as it goes on the wire, in `wire` (its buffer reused).
  void serializeInto(std::string& wire) const {
    const bool keepAlive = keepAlive_ && !closeAfter_;
    const auto status = static_cast<unsigned>(response_.status);
    wire.clear();
    wire.reserve(128 + response_.body.size());
    wire.append(version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(status)).append(" ");
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    wire.append(reason.data(), reason.size()).append("\r\n");
    for (const auto& [name, value] : response_.headers) {
      if (writableHeader(name, value)) wire.append(name).append(": ").append(value).append("\r\n");
    }
    wire.append("Content-Length: ").append(std::to_string(response_.body.size())).append("\r\n");
    if (!keepAlive && version_ != 10) wire.append("Connection: close\r\n");
    if (keepAlive && version_ == 10) wire.append("Connection: keep-alive\r\n");
    wire.append("\r\n");
    if (request_.method != "HEAD") wire.append(response_.body);  // the length stays, the bytes do not go
  }

  void finishWrite(size_t sent) {
    enter(Phase::Writing);
    if (sent == wire_.size()) return afterWrite();
    expiresAfter(server_.limits.writeTime);
    net::async_write(socket_, net::buffer(wire_.data() + sent, wire_.size() - sent),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->afterWrite();
                     });
  }

  void afterWrite() {
    if (closeAfter_) return linger();
    if (!keepAlive_) return close();
    reset();
    awaitRequest();
  }

  // Frees what the last request held beyond the answer's buffer (up to a
  // small answer's size) and the header list, which the next request
  // reuses: an idle connection keeps little.
  void reset() {
    HttpHeaders headers = std::move(request_.headers);
    headers.clear();
    request_ = Request();
    request_.headers = std::move(headers);
    response_ = Response();
    wire_.clear();
    if (wire_.capacity() > kFirstReadChunk) wire_.shrink_to_fit();
    parser_.reset();
    charge_.Release();  // the body is gone
    keepAlive_ = false;
    if (buffer_.size() == 0 && buffer_.capacity() > kFirstReadChunk) buffer_.shrink_to_fit();
  }

  void linger() {
    reset();
    enter(Phase::Lingering);
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    expiresAfter(kLingerTime);
    discard();
  }

  void discard() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->discard();
    });
  }

  // Pending operations end with an error, and with them the session.
  void close() {
    deadline_ = 0;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  Impl& server_;
  tcp::socket socket_;
  int64_t deadline_ = 0;  // steady ticks; 0: none (touched on ctx's thread only)
  beast::flat_buffer buffer_;
  std::string remote_;
  BodyCharge charge_;  // before parser_: the parser's body points to it
  std::optional<http::request_parser<BlockBody>> parser_;
  bool headChecked_ = false;
  Request request_;
  Response response_;
  std::string wire_;  // the answer being sent
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool closeAfter_ = false;
};

void HttpServer::Impl::accept() {
  // The new socket belongs from the start to the context that will own it.
  Context& ctx = leastLoaded();
  acceptor.async_accept(
      ctx.ioc, [this, &ctx](beast::error_code ec, tcp::socket socket) { onAccept(ec, ctx, std::move(socket)); });
}

HttpServer::Impl::Context& HttpServer::Impl::leastLoaded() {
  Context* best = contexts.front().get();
  for (const auto& c : contexts) {
    if (c->sessions < best->sessions) best = c.get();
  }
  return *best;
}

void HttpServer::Impl::onAccept(beast::error_code ec, Context& ctx, tcp::socket socket) {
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
  auto session = std::make_shared<Session>(*this, ctx, std::move(socket));
  if (admit(session.get())) session->Start();  // otherwise it closes as it goes
  accept();
}

void HttpServer::Impl::armSweep(Context& ctx) {
  ctx.sweep.expires_after(sweepEvery);
  ctx.sweep.async_wait([this, &ctx](beast::error_code ec) {
    if (ec) return;
    sweep(ctx);
    armSweep(ctx);
  });
}

void HttpServer::Impl::sweep(Context& ctx) {
  std::vector<std::shared_ptr<Session>> mine;
  {
    MutexLock lock(mu);
    for (const auto& [s, evicted] : sessions) {
      if (&s->ctx != &ctx) continue;
      if (auto alive = s->weak_from_this().lock()) mine.push_back(std::move(alive));
    }
  }
  // Released after the lock: a session whose last owner this is runs forget().
  const int64_t now = nowTicks();
  for (const auto& s : mine) s->CloseIfLate(now);
}

bool HttpServer::Impl::admit(Session* session) {
  // Declared before the lock so it is released after it: when the victim's
  // other owners are already gone, its destructor runs forget(), which takes mu.
  std::shared_ptr<Session> victim;
  MutexLock lock(mu);
  if (sessions.size() - evicting >= limits.maxConnections) {
    victim = chooseVictim();
    if (!victim) return false;
    sessions[victim.get()] = true;
    ++evicting;
    victim->Close();
  }
  sessions.emplace(session, false);
  ++session->ctx.sessions;
  return true;
}

std::shared_ptr<HttpServer::Impl::Session> HttpServer::Impl::chooseVictim() {
  // The one idle longest; failing that, the one reading a request longest.
  Session *idle = nullptr, *reading = nullptr;
  for (const auto& [s, evicted] : sessions) {
    if (evicted) continue;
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

void HttpServer::Impl::forget(Session* session) {
  MutexLock lock(mu);
  auto it = sessions.find(session);
  if (it == sessions.end()) return;  // refused by admit
  if (it->second) --evicting;
  sessions.erase(it);
  --session->ctx.sessions;
}

HttpServer::HttpServer(HttpService& service, ServerLimits limits) : impl_(std::make_unique<Impl>(service, limits)) {}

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
  // A completion that throws (out of memory, say) is logged and serving goes on.
  auto run = [](net::io_context& ioc) {
    while (!RecoverError([&ioc] { ioc.run(); })) {
    }
  };
  std::vector<std::thread> threads;
  for (auto& ctx : impl_->contexts) {
    impl_->armSweep(*ctx);
    threads.emplace_back([&run, &ctx] { run(ctx->ioc); });
  }
  impl_->accept();
  run(impl_->acceptContext);
  for (auto& t : threads) t.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

void HttpServer::Stop() {
  impl_->acceptContext.stop();
  for (auto& ctx : impl_->contexts) ctx->ioc.stop();
}

size_t HttpServer::OpenConnections() const {
  MutexLock lock(impl_->mu);
  return impl_->sessions.size() - impl_->evicting;
}

}  // namespace zurt
