/*
 * Runs one child process and matches its response lines to waiting callers. Connect starts the
 * process and two detached threads, one for each output stream, then waits for the stdout thread
 * to accept the first line. Call stores a promise under a new id, writes the request and blocks
 * until the stdout thread or Die fulfils that promise. All of this meets in State, which the
 * threads hold by shared pointer and whose mutex guards the phase, the child and the pending
 * calls.
 */
#include "plugin-interface/plugin_host.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "base/mutex.h"
#include "platform/process.h"
#include "plugin-interface/line_reader.h"
#include "utils/clock.h"

namespace zurt {

using nlohmann::json;

namespace {

// The "plugin" logger: one debug line on standard output, written at once.
void LogPlugin(const std::string& text) {
  std::string line = NowRFC3339() + " [DEBUG] plugin: " + text + "\n";
  // The whole line goes out in one fwrite, which locks the stream, so lines from different threads
  // do not mix.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

struct PluginHost::State {
  // Connect moves Idle to Handshake and the stdout thread moves Handshake to Ready. Die can move
  // any phase to Dead, which is final.
  enum class Phase { Idle, Handshake, Ready, Dead };

  explicit State(PluginCommand c) : command(std::move(c)) {}

  PluginCommand command;
  Mutex mu;
  std::condition_variable_any cv;
  Phase phase GUARDED_BY(mu) = Phase::Idle;
  Error deadError GUARDED_BY(mu);
  std::shared_ptr<ChildProcess> child GUARDED_BY(mu);  // set once by Connect
  int pid GUARDED_BY(mu) = 0;
  uint64_t nextId GUARDED_BY(mu) = 0;
  // Call adds an entry; HandleResponse or Die removes it under mu before fulfilling it. Whoever
  // removes it owns the promise, so it is not set twice.
  std::map<uint64_t, std::promise<Result<json>>> pending GUARDED_BY(mu);

  // Marks the connection dead (the first reason wins) and fails every pending call.
  void Die(const Error& why) {
    std::map<uint64_t, std::promise<Result<json>>> failed;
    {
      MutexLock lock(mu);
      if (phase == Phase::Dead) return;
      phase = Phase::Dead;
      deadError = why;
      // Emptying pending under the lock means a late response finds no entry. The promises are set
      // after the lock is released, because the callers they wake may need mu again.
      failed.swap(pending);
    }
    cv.notify_all();
    for (auto& [id, p] : failed) p.set_value(why);
  }

  std::shared_ptr<ChildProcess> Child() {
    MutexLock lock(mu);
    return child;
  }

  void KillProcess() {
    if (auto c = Child()) (void)c->Kill();  // "already finished" is fine
  }

  // Blocks until the child has ended, so it is called after its standard output has closed.
  std::string ExitText(ChildProcess& c) {
    Result<int> code = c.Wait();
    return code.ok() ? "codigo de salida " + std::to_string(*code) : code.error().message();
  }

  // Body of the stdout thread. The first line must be the handshake; the lines after it are
  // treated as responses until the stream ends.
  void ReadStdout(std::shared_ptr<ChildProcess> c) {
    LineReader reader(c->Stdout());
    std::optional<std::string> first = reader.Next();
    if (!first) {
      Die(Fail("el plugin " + command.program + " termino antes del saludo (" + ExitText(*c) + ")"));
      return;
    }
    if (Error bad = CheckHandshakeLine(*first); !bad.ok()) {
      Die(bad);
      return;
    }
    {
      MutexLock lock(mu);
      // A time limit or Kill may have set Dead while the line was being read, and that must not be
      // undone.
      if (phase == Phase::Handshake) phase = Phase::Ready;
    }
    cv.notify_all();
    while (std::optional<std::string> line = reader.Next()) HandleResponse(*line);
    std::string how = ExitText(*c);
    Die(Fail("el plugin " + command.program + " termino (" + how + ")"));
    LogPlugin(command.program + ": proceso terminado, " + how);
  }

  // Has its own thread because a plug-in that fills an unread stderr pipe would block on its next
  // write.
  void ForwardStderr(std::shared_ptr<ChildProcess> c) {
    LineReader reader(c->Stderr());
    while (std::optional<std::string> line = reader.Next()) LogPlugin(command.program + ": " + *line);
  }

  void HandleResponse(const std::string& line) {
    if (line.empty()) return;
    // With exceptions turned off, bad JSON comes back as a discarded value and is logged below
    // like other unrecognised output.
    json msg = json::parse(line, nullptr, false);
    const json* id = nullptr;
    if (!msg.is_discarded() && msg.is_object()) {
      auto it = msg.find("id");
      // Call numbers its requests from 1 as unsigned integers, so an id such as -1, 1.0 or "1"
      // cannot belong to one of them.
      if (it != msg.end() && it->is_number_unsigned()) id = &*it;
    }
    if (!id) {
      LogPlugin(command.program + ": salida no reconocida: " + line);
      return;
    }
    std::promise<Result<json>> promise;
    {
      MutexLock lock(mu);
      auto it = pending.find(id->get<uint64_t>());
      if (it == pending.end()) {
        LogPlugin(command.program + ": respuesta sin llamada: " + line);
        return;
      }
      promise = std::move(it->second);
      pending.erase(it);
    }
    auto err = msg.find("error");
    if (err != msg.end() && !err->is_null()) {
      // {"code": -32000, "message": "x"} gives the text x. An error without a text message is
      // reported as its JSON, so a bare "boom" keeps its quotes.
      auto text = err->is_object() ? err->find("message") : err->end();
      bool hasText = err->is_object() && text != err->end() && text->is_string();
      promise.set_value(Fail(hasText ? text->get<std::string>() : err->dump()));
      return;
    }
    auto result = msg.find("result");
    // A response with neither error nor result counts as a success with a null value.
    promise.set_value(result == msg.end() ? json() : *result);
  }
};

PluginHost::PluginHost(PluginCommand command) : state_(std::make_shared<State>(std::move(command))) {}

PluginHost::~PluginHost() {
  // Callers are released first, with this reason, before closing the pipe and killing the process
  // can produce another one.
  state_->Die(Fail("el plugin " + state_->command.program + " fue cerrado"));
  if (auto c = state_->Child()) {
    if (PipeEnd* in = c->Stdin()) in->Close();
    (void)c->Kill();
  }
}

const std::string& PluginHost::program() const { return state_->command.program; }

int PluginHost::Pid() const {
  MutexLock lock(state_->mu);
  return state_->pid;
}

Error PluginHost::Connect(std::chrono::milliseconds handshakeLimit) {
  auto st = state_;
  {
    MutexLock lock(st->mu);
    if (st->phase == State::Phase::Dead) return st->deadError;
    if (st->phase != State::Phase::Idle) return Fail("el plugin " + st->command.program + " ya fue iniciado");
    // Set under the same lock as the test above, so of two concurrent calls one gets the "ya fue
    // iniciado" error.
    st->phase = State::Phase::Handshake;
  }
  ProcessSpec spec;
  spec.program = st->command.program;
  spec.args = st->command.args;
  spec.extraEnv = {{std::string(kPluginCookieKey), std::string(kPluginCookieValue)},
                   {std::string(kPluginVersionsKey), std::to_string(kPluginProtocolVersion)}};
  spec.in = spec.out = spec.err = Stdio::Pipe;
  Result<std::unique_ptr<ChildProcess>> started = StartProcess(spec);
  if (!started.ok()) {
    st->Die(started.error());
    return started.error();
  }
  std::shared_ptr<ChildProcess> child = std::move(*started);
  {
    MutexLock lock(st->mu);
    st->child = child;
    st->pid = child->Pid();
  }
  LogPlugin(st->command.program + ": proceso iniciado, pid " + std::to_string(child->Pid()));
  std::thread([st, child] { st->ReadStdout(child); }).detach();
  std::thread([st, child] { st->ForwardStderr(child); }).detach();

  Error why;
  {
    MutexLock lock(st->mu);
    // False means the time limit passed with the phase still at Handshake. Otherwise the stdout
    // thread reached Ready, or something called Die and deadError holds the reason.
    bool settled =
        st->cv.wait_for(lock, handshakeLimit, [&]() REQUIRES(st->mu) { return st->phase != State::Phase::Handshake; });
    if (settled && st->phase == State::Phase::Ready) return {};
    why =
        settled
            ? st->deadError
            : Fail("el plugin " + st->command.program + " no completo el saludo en " + FormatDuration(handshakeLimit));
  }
  // After a timeout this also stops a late handshake line from making the connection Ready. If the
  // phase is already Dead it changes nothing.
  st->Die(why);
  (void)child->Kill();
  return why;
}

Result<json> PluginHost::Call(std::string_view method, const json& params) {
  auto st = state_;
  std::future<Result<json>> reply;
  uint64_t id = 0;
  std::shared_ptr<ChildProcess> child;
  {
    MutexLock lock(st->mu);
    if (st->phase == State::Phase::Dead) return st->deadError;
    if (st->phase != State::Phase::Ready) return Fail("el plugin " + st->command.program + " no esta conectado");
    id = ++st->nextId;
    // The promise is stored before the request is written, so even an immediate response finds its
    // entry.
    reply = st->pending[id].get_future();
    child = st->child;
  }
  json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  // Invalid UTF-8 in a text field becomes U+FFFD rather than failing the call.
  std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // On a failed write, Die also fails this call's own promise, so the get below returns instead of
  // waiting forever.
  if (Error e = child->Stdin()->WriteAll(line); !e.ok()) {
    st->Die(Fail("conexion con el plugin " + st->command.program + " perdida: " + e.message()));
  }
  return reply.get();
}

void PluginHost::Kill() {
  // Comes before the kill so that pending callers get this reason and not the exit text from the
  // stdout thread.
  state_->Die(Fail("el plugin " + state_->command.program + " fue detenido"));
  state_->KillProcess();
}

}  // namespace zurt
