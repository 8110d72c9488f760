// The automation object over COM IDispatch.
//
// A COM object made in a single-threaded apartment may only be called from
// the thread that made it, while our callers are the threads of whatever
// run needs the ERP. So each object owns an apartment thread: it initialises
// COM as a single-threaded apartment, creates the object, then runs every
// call it is handed, pumping window messages while it waits (an STA thread
// must, for the COM run time's own messages). Callers post a task and wait
// for its outcome. Release gives up the object on that thread, ends the
// apartment and joins the thread.
//
// Text crosses the boundary as UTF-8 on our side and BSTR (UTF-16) on the
// object's side.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "base/mutex.h"
#include "platform/automation.h"
#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace zurt {
namespace {

std::string utf8FromBstr(BSTR b) { return b ? Utf8FromWide(b, SysStringLen(b)) : std::string(); }

// "0x80020006: Nombre desconocido." — the code and the system's text for it.
Error hresultError(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  return Fail(what + ": " + code + " " + SystemErrorText(static_cast<DWORD>(hr)));
}

// The failure an object raised through EXCEPINFO; frees the strings in it.
Error exceptionError(const std::string& what, EXCEPINFO& info) {
  if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  std::string description = utf8FromBstr(info.bstrDescription);
  HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  if (!description.empty()) return Fail(description);
  return hresultError(what, code != 0 ? code : DISP_E_EXCEPTION);
}

// A thread in a single-threaded apartment that runs the tasks posted to it.
class ApartmentThread {
 public:
  ApartmentThread() {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this] { loop(); });
  }
  ~ApartmentThread() { Stop(); }
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;

  // Runs `task` on the apartment thread and waits for it.
  template <typename T>
  T Run(std::function<T()> task) {
    std::packaged_task<T()> job(std::move(task));
    std::future<T> done = job.get_future();
    post([&job] { job(); });
    return done.get();
  }

  // Ends the loop after the tasks already posted and joins the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    post(nullptr);
    thread_.join();
    if (wake_) CloseHandle(wake_);
    wake_ = nullptr;
  }

 private:
  void post(std::function<void()> task) {
    {
      MutexLock lock(mu_);
      tasks_.push_back(std::move(task));
    }
    SetEvent(wake_);
  }

  void loop() {
    // The outcome is ignored, also when COM was initialised already; only a
    // successful initialisation is balanced by CoUninitialize.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (bool running = true; running;) {
      DWORD w = MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (w == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        continue;
      }
      for (;;) {
        std::function<void()> task;
        {
          MutexLock lock(mu_);
          if (tasks_.empty()) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        if (!task) {
          running = false;
          break;
        }
        task();
      }
    }
    if (SUCCEEDED(init)) CoUninitialize();
  }

  HANDLE wake_ = nullptr;
  Mutex mu_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);  // an empty task stops the loop
  std::thread thread_;
};

class ComAutomation : public Automation {
 public:
  ~ComAutomation() override { Release(); }

  // Creates the object by ProgID on the apartment thread.
  Error Create(const std::string& progId) {
    return apartment_.Run<Error>([this, progId]() -> Error {
      std::wstring name = WideFromUtf8(progId);
      CLSID clsid;
      HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
      if (FAILED(hr)) return hresultError("CLSIDFromProgID " + progId, hr);
      IUnknown* unknown = nullptr;
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown));
      if (FAILED(hr)) return hresultError("CoCreateInstance " + progId, hr);
      hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_));
      unknown->Release();
      if (FAILED(hr)) {
        dispatch_ = nullptr;
        return hresultError("QueryInterface IDispatch " + progId, hr);
      }
      return Error();
    });
  }

  Result<AutomationReply> Call(const std::string& method, const std::vector<std::string>& args) override {
    if (released_) return Fail("el objeto de automatizacion ya fue liberado");
    return apartment_.Run<Result<AutomationReply>>([&]() { return invoke(method, args); });
  }

  void Release() override {
    if (released_) return;
    released_ = true;
    apartment_.Run<int>([this]() {
      if (dispatch_) dispatch_->Release();
      dispatch_ = nullptr;
      return 0;
    });
    apartment_.Stop();
  }

 private:
  // Runs on the apartment thread.
  Result<AutomationReply> invoke(const std::string& method, const std::vector<std::string>& args) {
    if (!dispatch_) return Fail("el objeto de automatizacion no existe");
    std::wstring wname = WideFromUtf8(method);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(wname.c_str())};
    DISPID id = 0;
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hresultError(method, hr);

    // DISPPARAMS carries the arguments last to first.
    std::vector<VARIANT> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VARIANT& v = argv[args.size() - 1 - i];
      VariantInit(&v);
      std::wstring w = WideFromUtf8(args[i]);
      V_VT(&v) = VT_BSTR;
      V_BSTR(&v) = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    }
    DISPPARAMS params{};
    params.rgvarg = argv.empty() ? nullptr : argv.data();
    params.cArgs = static_cast<UINT>(argv.size());

    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0;
    hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &argErr);
    for (VARIANT& v : argv) VariantClear(&v);

    if (hr == DISP_E_EXCEPTION) {
      VariantClear(&result);
      return exceptionError(method, excep);
    }
    if (FAILED(hr)) {
      VariantClear(&result);
      return hresultError(method, hr);
    }

    AutomationReply reply;
    if (V_VT(&result) == VT_BSTR) reply.text = utf8FromBstr(V_BSTR(&result));
    HRESULT cleared = VariantClear(&result);
    if (FAILED(cleared)) reply.released = hresultError("VariantClear", cleared);
    return reply;
  }

  ApartmentThread apartment_;
  IDispatch* dispatch_ = nullptr;  // touched only on the apartment thread
  bool released_ = false;
};

}  // namespace

Result<std::unique_ptr<Automation>> CreateAutomation(const std::string& progId) {
  auto object = std::make_unique<ComAutomation>();
  if (Error err = object->Create(progId); !err.ok()) return err;
  return std::unique_ptr<Automation>(std::move(object));
}

}  // namespace zurt
