// Windows child processes over CreateProcessW.
//
// The program is started by its path (no search path, no shell), so a
// relative path is taken from the working directory, as on POSIX. The child
// inherits exactly its three standard handles, named in a handle list, and
// never any other handle this process happens to hold. Each child is placed,
// while still suspended, into one job object of this process created with
// "kill on job close": when this process ends, however it ends, the system
// closes the job and ends every child with it, so no child outlives us.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "base/mutex.h"
#include "platform/handle_pipe_windows.h"
#include "platform/process.h"

namespace zurt {
namespace {

// The job every child joins; created once and never closed by us.
HANDLE ChildJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    return j;
  }();
  return job;
}

std::wstring QuoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');  // they precede the closing quote
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The parent's environment with extraEnv replacing or adding (names compare
// without regard to case, as Windows does), as a sorted environment block.
std::wstring ChildEnvBlock(const ProcessSpec& spec) {
  std::vector<std::pair<std::wstring, std::wstring>> extra;
  for (auto& [k, v] : spec.extraEnv) extra.emplace_back(WideFromUtf8(k), WideFromUtf8(v));
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (wchar_t* p = env; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
      std::wstring name = entry.substr(0, eq);
      bool replaced = std::any_of(extra.begin(), extra.end(), [&](auto& kv) { return SameName(kv.first, name); });
      if (!replaced) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(env);
  }
  for (auto& [k, v] : extra) entries.push_back(k + L"=" + v);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

class WinChild : public ChildProcess {
 public:
  WinChild(HANDLE process, DWORD pid, HANDLE in, HANDLE out, HANDLE err) : process_(process), pid_(pid) {
    if (in) in_ = std::make_unique<HandlePipe>(in);
    if (out) out_ = std::make_unique<HandlePipe>(out);
    if (err) err_ = std::make_unique<HandlePipe>(err);
  }
  ~WinChild() override { CloseHandle(process_); }

  int Pid() const override { return static_cast<int>(pid_); }
  PipeEnd* Stdin() override { return in_.get(); }
  PipeEnd* Stdout() override { return out_.get(); }
  PipeEnd* Stderr() override { return err_.get(); }

  Result<int> Wait() override {
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return LastError("wait");
    return Finish();
  }

  std::optional<int> TryWait() override {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
    Result<int> code = Finish();
    if (!code.ok()) return std::nullopt;
    return *code;
  }

  // Windows has no polite request for console programs without a window:
  // both end the child at once.
  Error Terminate() override { return End(); }
  Error Kill() override { return End(); }

 private:
  Result<int> Finish() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return LastError("exit code");
    MutexLock lock(mu_);
    waited_ = true;
    return static_cast<int>(code);
  }

  Error End() {
    {
      MutexLock lock(mu_);
      if (waited_) return Fail("os: process already finished");
    }
    if (TerminateProcess(process_, 1)) return {};
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return Fail("os: process already finished");
    return LastError("terminate");
  }

  HANDLE process_;
  DWORD pid_;
  std::unique_ptr<HandlePipe> in_, out_, err_;
  Mutex mu_;
  bool waited_ GUARDED_BY(mu_) = false;
};

// One standard stream of the child: the handle it inherits and, for a pipe,
// the end this process keeps.
struct StreamSetup {
  HANDLE childEnd = nullptr;
  HANDLE parentEnd = nullptr;
};

Result<StreamSetup> SetUpStream(Stdio mode, DWORD stdId, bool childReads) {
  StreamSetup s;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inherited = mode == Stdio::Inherit ? GetStdHandle(stdId) : nullptr;
  if (mode == Stdio::Pipe) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return LastError("pipe");
    s.childEnd = childReads ? r : w;
    s.parentEnd = childReads ? w : r;
    if (!SetHandleInformation(s.childEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      Error e = LastError("pipe");
      CloseHandle(r);
      CloseHandle(w);
      return e;
    }
  } else if (inherited && inherited != INVALID_HANDLE_VALUE) {
    if (!DuplicateHandle(GetCurrentProcess(), inherited, GetCurrentProcess(), &s.childEnd, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return LastError("duplicate standard handle");
    }
  } else {
    // Null, or an inherited stream this process does not have (a service).
    s.childEnd = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    if (s.childEnd == INVALID_HANDLE_VALUE) {
      s.childEnd = nullptr;
      return LastError("open NUL");
    }
  }
  return s;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> StartProcess(const ProcessSpec& spec) {
  const Stdio modes[3] = {spec.in, spec.out, spec.err};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  StreamSetup streams[3];
  auto closeAll = [&](bool parentEndsToo) {
    for (auto& s : streams) {
      if (s.childEnd) CloseHandle(s.childEnd);
      if (parentEndsToo && s.parentEnd) CloseHandle(s.parentEnd);
      s = StreamSetup{};
    }
  };
  for (int i = 0; i < 3; ++i) {
    Result<StreamSetup> s = SetUpStream(modes[i], ids[i], i == 0);
    if (!s.ok()) {
      closeAll(true);
      return s.error();
    }
    streams[i] = *s;
  }

  HANDLE handles[3] = {streams[0].childEnd, streams[1].childEnd, streams[2].childEnd};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listStore(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStore.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                 nullptr)) {
    Error e = LastError("attribute list");
    closeAll(true);
    return e;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams[0].childEnd;
  si.StartupInfo.hStdOutput = streams[1].childEnd;
  si.StartupInfo.hStdError = streams[2].childEnd;
  si.lpAttributeList = list;

  std::wstring program = WideFromUtf8(spec.program);
  std::wstring cmdline = QuoteArg(program);
  for (const auto& a : spec.args) cmdline += L" " + QuoteArg(WideFromUtf8(a));
  std::wstring env = ChildEnvBlock(spec);
  std::wstring dir = WideFromUtf8(spec.workingDir);

  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  Error startError = ok ? Error() : LastError("fork/exec " + spec.program);
  DeleteProcThreadAttributeList(list);
  if (!ok) {
    closeAll(true);
    return startError;
  }
  // Joining the job may fail where jobs cannot nest (old systems); the child
  // then runs unguarded rather than not at all.
  if (HANDLE job = ChildJob()) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  HANDLE in = streams[0].parentEnd, out = streams[1].parentEnd, err = streams[2].parentEnd;
  closeAll(false);  // the child's ends now belong to the child
  return std::unique_ptr<ChildProcess>(new WinChild(pi.hProcess, pi.dwProcessId, in, out, err));
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return LastError("executable path");
    if (n < buf.size()) {
      buf.resize(n);
      return Utf8FromWide(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace zurt
