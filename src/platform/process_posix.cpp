// POSIX child processes over posix_spawn. Pipes are close-on-exec on the
// parent's side; the child gets default signal dispositions and an empty
// signal mask whatever the parent ignores or blocks. SIGPIPE is ignored in
// the parent so that writing to a child that died fails with EPIPE instead
// of ending the whole program.
#include "platform/process.h"

#include "base/mutex.h"
#include "platform/fd_pipe_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

extern char** environ;

namespace zurt {
namespace {

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int in, int out, int err) : pid_(pid) {
    if (in >= 0) in_ = std::make_unique<FdPipe>(in);
    if (out >= 0) out_ = std::make_unique<FdPipe>(out);
    if (err >= 0) err_ = std::make_unique<FdPipe>(err);
  }

  int Pid() const override { return pid_; }
  PipeEnd* Stdin() override { return in_.get(); }
  PipeEnd* Stdout() override { return out_.get(); }
  PipeEnd* Stderr() override { return err_.get(); }

  Result<int> Wait() override {
    MutexLock waitLock(waitMu_);
    if (std::optional<int> known = Known()) return *known;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return ErrnoError("waitpid");
    return Finish(status);
  }

  std::optional<int> TryWait() override {
    if (!waitMu_.try_lock()) return Known();  // another thread is blocked in Wait
    std::optional<int> code = Reap();
    waitMu_.unlock();
    return code;
  }

  Error Terminate() override { return Signal(SIGTERM); }
  Error Kill() override { return Signal(SIGKILL); }

 private:
  // Turns a wait status into one number: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 =
  // 137.
  static int Decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  // The exit code when the child is known to have ended.
  std::optional<int> Known() {
    MutexLock lock(mu_);
    if (done_) return code_;
    return std::nullopt;
  }

  // TryWait's look at the child, for the one waiter.
  std::optional<int> Reap() REQUIRES(waitMu_) {
    MutexLock lock(mu_);
    if (done_) return code_;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      done_ = true;
      code_ = Decode(status);
      return code_;
    }
    return std::nullopt;
  }

  int Finish(int status) {
    MutexLock lock(mu_);
    done_ = true;
    code_ = Decode(status);
    return code_;
  }

  Error Signal(int sig) {
    MutexLock lock(mu_);
    if (done_) return Fail("os: process already finished");
    if (::kill(pid_, sig) != 0) {
      if (errno == ESRCH) return Fail("os: process already finished");
      return ErrnoError("kill");
    }
    return {};
  }

  pid_t pid_;
  std::unique_ptr<FdPipe> in_, out_, err_;
  // Guards no member: held by the one thread that may reap the child.
  Mutex waitMu_;
  Mutex mu_;
  bool done_ GUARDED_BY(mu_) = false;
  int code_ GUARDED_BY(mu_) = -1;
};

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Builds the child's environment: the parent's, with extraEnv replacing or adding.
std::vector<std::string> ChildEnv(const ProcessSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // With extraEnv {PATH, /x}, the inherited "PATH=/usr/bin" has the name PATH and is dropped,
    // and "PATH=/x" is appended below. An entry without '=' counts as a name in full.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (auto& [k, v] : spec.extraEnv) replaced = replaced || k == name;
    if (!replaced) env.push_back(entry);
  }
  for (auto& [k, v] : spec.extraEnv) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartProcess(const ProcessSpec& spec) {
  IgnoreSigpipeOnce();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stdio modes[3] = {spec.in, spec.out, spec.err};
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  };
  auto closeAll = [&] {
    for (auto& p : fds)
      for (int& fd : p)
        if (fd >= 0) {
          ::close(fd);
          fd = -1;
        }
  };
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[i] == Stdio::Pipe) {
      if (pipe2(fds[i], O_CLOEXEC) != 0) {
        Error e = ErrnoError("pipe");
        closeAll();
        cleanup();
        return e;
      }
      int childEnd = i == 0 ? fds[i][0] : fds[i][1];
      posix_spawn_file_actions_adddup2(&fa, childEnd, i);  // dup2 clears close-on-exec
    }
  }
  if (!spec.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.workingDir.c_str());

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore;
  argStore.push_back(spec.program);
  for (const auto& a : spec.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = ChildEnv(spec);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // A bare name is looked up on PATH; anything with a slash is taken as a path.
  const bool bare = spec.program.find('/') == std::string::npos;
  int rc = bare ? posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data())
                : posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
  cleanup();
  if (rc != 0) {
    closeAll();
    return Fail("fork/exec " + spec.program + ": " + std::strerror(rc));
  }
  // Keep the parent's ends only.
  int in = -1, out = -1, err = -1;
  if (fds[0][0] >= 0) {
    ::close(fds[0][0]);
    in = fds[0][1];
  }
  if (fds[1][1] >= 0) {
    ::close(fds[1][1]);
    out = fds[1][0];
  }
  if (fds[2][1] >= 0) {
    ::close(fds[2][1]);
    err = fds[2][0];
  }
  return std::unique_ptr<ChildProcess>(new PosixChild(pid, in, out, err));
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessRunning(int pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  // A zombie still answers kill(); its state in /proc says it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || line.compare(paren, 3, ") Z") != 0;
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminator; the extra byte in buf leaves room for one even at the full
  // PATH_MAX.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return ErrnoError("readlink /proc/self/exe");
  buf[n] = 0;
  return std::string(buf);
}

}  // namespace zurt
