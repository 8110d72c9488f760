// Windows flavour of the service wrapper, over the Service Control Manager.
// Running: when the SCM started us, report start pending, running
// (accepting stop and shutdown), stop pending and stopped around Start and
// Stop; from a console, run interactively until Ctrl+C. Install registers
// the service (automatic start, own process, default account) with its
// description and an event-log source; uninstall removes both.
#include <windows.h>

#include <string>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/signals.h"
#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace zurt {
namespace {

// The default argument is evaluated at each call, so a call without one reads the thread's last
// error at that moment. Make it directly after the failing Windows call, before another one can
// overwrite the code.
std::string LastErrorText(DWORD code = GetLastError()) { return SystemErrorText(code); }

// State shared with the service's main and control handler, which the SCM
// calls without a user pointer of ours.
struct Running {
  // Both pointers are borrowed from RunService's arguments. They stay valid because the dispatcher
  // call there blocks until the service has stopped.
  const ServiceConfig* cfg = nullptr;
  ServiceProgram* program = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  HANDLE stopEvent = nullptr;
  // Set by ServiceMain and returned by RunService once the dispatcher is done.
  Error result;
};
Running g_running;

// Stop and shutdown are accepted only while running, so neither control arrives during Start or
// Stop. The pending states carry a wait hint of 30000 ms, the settled ones 0.
void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted = state == SERVICE_RUNNING ? (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) : 0;
  st.dwWin32ExitCode = exitCode;
  st.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
  SetServiceStatus(g_running.handle, &st);
}

// Runs on the thread that called the dispatcher and has to return quickly, so it only sets the
// event. The stopping itself happens in ServiceMain.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      SetEvent(g_running.stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  std::wstring name = WideFromUtf8(g_running.cfg->name);
  g_running.handle = RegisterServiceCtrlHandlerExW(name.c_str(), ControlHandler, nullptr);
  // Without a handle no state can be reported to the SCM, so the error travels through result
  // alone.
  if (!g_running.handle) {
    g_running.result = Fail(LastErrorText());
    return;
  }
  // Manual reset, initially unset: a stop that arrives between reporting running and the wait
  // below stays recorded. The event must exist before running is reported, as the handler sets it.
  g_running.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_START_PENDING);
  Error err = g_running.program->Start();
  if (!err.ok()) {
    g_running.result = err;
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_running.stopEvent, INFINITE);
  Report(SERVICE_STOP_PENDING);
  g_running.result = g_running.program->Stop();
  Report(SERVICE_STOPPED);
}

class Scm {
 public:
  explicit Scm(DWORD access) : h_(OpenSCManagerW(nullptr, nullptr, access)) {}
  ~Scm() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

class ServiceHandle {
 public:
  // A null scm gives a null handle without calling OpenServiceW, so callers need only test get().
  ServiceHandle(SC_HANDLE scm, const std::string& name, DWORD access)
      : h_(scm ? OpenServiceW(scm, WideFromUtf8(name).c_str(), access) : nullptr) {}
  // Takes ownership of a handle that is already open, such as the one from CreateServiceW.
  explicit ServiceHandle(SC_HANDLE h) : h_(h) {}
  ~ServiceHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// Ends in a backslash because the service name is appended to form the event source's own key.
const wchar_t* kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

Error InstallEventSource(const ServiceConfig& cfg) {
  std::wstring key = std::wstring(kEventLogKey) + WideFromUtf8(cfg.name);
  HKEY h = nullptr;
  // Opens the key if it already exists, so one left from an earlier installation is no error.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &h, nullptr);
  // Registry functions return their error code instead of setting the last error, hence the
  // explicit argument.
  if (rc != ERROR_SUCCESS) return Fail(LastErrorText(static_cast<DWORD>(rc)));
  const wchar_t* file = L"%SystemRoot%\\System32\\EventCreate.exe";
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // REG_EXPAND_SZ lets readers expand %SystemRoot%. The size is in bytes and includes the
  // terminating null.
  RegSetValueExW(h, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file),
                 static_cast<DWORD>((wcslen(file) + 1) * sizeof(wchar_t)));
  RegSetValueExW(h, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof(types));
  RegCloseKey(h);
  return {};
}

Error Install(const ServiceConfig& cfg) {
  auto exe = ExecutablePath();
  if (!exe.ok()) return exe.error();
  Scm scm(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!scm.get()) return Fail(LastErrorText());
  // Quoted because the SCM treats this as a command line, where a folder name with a space would
  // otherwise be ambiguous.
  std::wstring path = L"\"" + WideFromUtf8(*exe) + L"\"";
  // Fails if the name is already registered, which returns before the existing service's event
  // source is touched.
  ServiceHandle svc(CreateServiceW(scm.get(), WideFromUtf8(cfg.name).c_str(), WideFromUtf8(cfg.displayName).c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!svc.get()) return Fail(LastErrorText());
  std::wstring desc = WideFromUtf8(cfg.description);
  // The structure wants a non-const pointer, so the text needs a local string that outlives the
  // call below.
  SERVICE_DESCRIPTIONW sd{desc.data()};
  ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &sd);
  Error err = InstallEventSource(cfg);
  if (!err.ok()) DeleteService(svc.get());  // no half-installed service left behind
  return err;
}

Error Uninstall(const ServiceConfig& cfg) {
  Scm scm(SC_MANAGER_CONNECT);
  if (!scm.get()) return Fail(LastErrorText());
  ServiceHandle svc(scm.get(), cfg.name, DELETE);
  if (!svc.get()) return Fail(LastErrorText());
  // This only marks the service for deletion. Windows removes it once it has stopped and all open
  // handles to it are closed.
  if (!DeleteService(svc.get())) return Fail(LastErrorText());
  std::wstring key = std::wstring(kEventLogKey) + WideFromUtf8(cfg.name);
  // The result is ignored: the service is already deleted, and a missing key does not turn that
  // into a failure.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  return {};
}

// Polls up to 300 times with 100 ms between, about 30 seconds, then reports a timeout. A failed
// query ends the wait at once.
Error WaitForState(SC_HANDLE svc, DWORD wanted) {
  for (int i = 0; i < 300; ++i) {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(svc, &st)) return Fail(LastErrorText());
    if (st.dwCurrentState == wanted) return {};
    Sleep(100);
  }
  return Fail("timeout waiting for the service");
}

// Returns once the SCM has accepted the start, without waiting for the running state.
Error StartIt(const ServiceConfig& cfg) {
  Scm scm(SC_MANAGER_CONNECT);
  if (!scm.get()) return Fail(LastErrorText());
  ServiceHandle svc(scm.get(), cfg.name, SERVICE_START | SERVICE_QUERY_STATUS);
  if (!svc.get()) return Fail(LastErrorText());
  if (!StartServiceW(svc.get(), 0, nullptr)) return Fail(LastErrorText());
  return {};
}

Error StopIt(const ServiceConfig& cfg) {
  Scm scm(SC_MANAGER_CONNECT);
  if (!scm.get()) return Fail(LastErrorText());
  ServiceHandle svc(scm.get(), cfg.name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!svc.get()) return Fail(LastErrorText());
  SERVICE_STATUS st{};
  // The three arguments select the Windows function, not zurt's two-argument ControlService; its
  // global argument types make it visible here.
  if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &st)) return Fail(LastErrorText());
  return WaitForState(svc.get(), SERVICE_STOPPED);
}

}  // namespace

// Tries the service route first. The dispatcher blocks while ServiceMain runs on another thread,
// and fails at once when the SCM did not start the process.
Error RunService(const ServiceConfig& cfg, ServiceProgram& program) {
  g_running.cfg = &cfg;
  g_running.program = &program;
  std::wstring name = WideFromUtf8(cfg.name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return g_running.result;
  DWORD code = GetLastError();
  // This code alone means "not started by the SCM"; other failures are real errors and do not fall
  // back to interactive running.
  if (code != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return Fail(LastErrorText(code));
  // Started from a console: run until Ctrl+C.
  Error err = program.Start();
  if (!err.ok()) return err;
  WaitForTerminationSignal();
  return program.Stop();
}

Error ControlService(const ServiceConfig& cfg, const std::string& action) {
  Error err;
  if (action == "install") {
    err = Install(cfg);
  } else if (action == "uninstall") {
    err = Uninstall(cfg);
  } else if (action == "start") {
    err = StartIt(cfg);
  } else if (action == "stop") {
    err = StopIt(cfg);
  } else if (action == "restart") {
    err = StopIt(cfg);
    // StopIt has waited for the stopped state, so the start does not meet a service still shutting
    // down. If the stop fails, no start is tried.
    if (err.ok()) err = StartIt(cfg);
  } else {
    return ControlFailure(cfg, action, "Unknown action " + action);
  }
  if (!err.ok()) return ControlFailure(cfg, action, err.message());
  return {};
}

}  // namespace zurt
