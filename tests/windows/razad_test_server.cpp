// An in-process COM server for the ProgID "razad.backend", for tests under
// Wine: it lets the real COM path of the ERP bridge run without the ERP.
//
// It behaves like the automation stand-in of the other platforms. The object
// implements IDispatch with the methods setdbdir, procesarEventoV2, delkit,
// addCfdi, updTraspaso and doCmd (names matched without regard to case, as
// COM does). Every call is appended as one JSON line
//   {"time": "<RFC 3339 local>", "method": "...", "args": ["...", ...]}
// to DIR/razad-journal.jsonl, where DIR is the directory of the last accepted
// "setdbdir" (for "setdbdir" itself, the directory it names). "setdbdir"
// fails when the directory does not exist. The answer is "OK" unless
// DIR/razad-answers.json, read again at every call, maps the method to an
// answer: "setdbdir" and "doCmd" then raise an exception with that text, the
// other methods return it (a value that is not text gives an empty result).
//
// regsvr32 registers it (DllRegisterServer) under HKEY_CLASSES_ROOT.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation_journal.h"

namespace {

// {4A06E56F-3BF1-4358-B7FF-44380D602361}
const CLSID kClsid = {0x4a06e56f, 0x3bf1, 0x4358, {0xb7, 0xff, 0x44, 0x38, 0x0d, 0x60, 0x23, 0x61}};
const wchar_t kClsidText[] = L"{4A06E56F-3BF1-4358-B7FF-44380D602361}";
const wchar_t kProgId[] = L"razad.backend";
const char* const kMethods[] = {"setdbdir", "procesarEventoV2", "delkit", "addCfdi", "updTraspaso", "doCmd"};
constexpr DISPID kFirstDispid = 1;

HMODULE gModule = nullptr;
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};
std::mutex gJournalMu;  // objects of several threads may append at once

std::string utf8(const wchar_t* s, size_t len) {
  if (len == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isDirectory(const std::string& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool appendLine(const std::string& file, const std::string& line) {
  std::lock_guard<std::mutex> lock(gJournalMu);
  std::FILE* f = _wfopen(wide(file).c_str(), L"ab");
  if (!f) return false;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  return std::fclose(f) == 0 && ok;
}

// The rehearsed answer for `method`: none when DIR has no answers file.
zurt::Result<std::optional<nlohmann::json>> rehearsedAnswer(const std::string& dir, const std::string& method) {
  std::ifstream in(wide(dir + "\\" + zurt::kAutomationAnswers).c_str(), std::ios::binary);
  if (!in) return std::optional<nlohmann::json>();
  std::stringstream ss;
  ss << in.rdbuf();
  return zurt::FindRehearsedAnswer(ss.str(), method);
}

// One argument as text: strings as they are, byte arrays as their bytes,
// anything else through the automation conversion to a string.
std::string argumentText(const VARIANT& arg) {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_VARIANT | VT_BYREF)) v = V_VARIANTREF(v);
  if (V_VT(v) == VT_BSTR) return utf8(V_BSTR(v), SysStringLen(V_BSTR(v)));
  if (V_VT(v) == (VT_ARRAY | VT_UI1) && V_ARRAY(v) != nullptr) {
    SAFEARRAY* a = V_ARRAY(v);
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    void* data = nullptr;
    std::string out;
    if (hi >= lo && SUCCEEDED(SafeArrayAccessData(a, &data))) {
      out.assign(static_cast<const char*>(data), static_cast<size_t>(hi - lo + 1));
      SafeArrayUnaccessData(a);
    }
    return out;
  }
  VARIANT copy;
  VariantInit(&copy);
  std::string out;
  if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(v), 0, VT_BSTR)))
    out = utf8(V_BSTR(&copy), SysStringLen(V_BSTR(&copy)));
  VariantClear(&copy);
  return out;
}

HRESULT raise(EXCEPINFO* info, const std::string& text) {
  if (info) {
    ZeroMemory(info, sizeof(*info));
    info->scode = E_FAIL;
    std::wstring w = wide(text);
    info->bstrSource = SysAllocString(kProgId);
    info->bstrDescription = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
  return DISP_E_EXCEPTION;
}

class Backend : public IDispatch {
 public:
  Backend() { ++gObjects; }
  virtual ~Backend() { --gObjects; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      std::string name = lower(utf8(names[i], wcslen(names[i])));
      for (size_t m = 0; m < sizeof(kMethods) / sizeof(kMethods[0]); ++m) {
        if (i == 0 && name == lower(kMethods[m])) ids[i] = kFirstDispid + static_cast<DISPID>(m);
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    size_t index = static_cast<size_t>(id - kFirstDispid);
    if (id < kFirstDispid || index >= sizeof(kMethods) / sizeof(kMethods[0])) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    const std::string method = kMethods[index];

    std::vector<std::string> args;  // DISPPARAMS holds them last to first
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) args.push_back(argumentText(params->rgvarg[i - 1]));

    const bool setdbdir = method == "setdbdir";
    std::string dir = dir_;
    if (setdbdir) {
      std::string target = args.empty() ? "" : args[0];
      if (!isDirectory(target)) return raise(info, "setdbdir: no existe el directorio " + target);
      while (target.size() > 3 && (target.back() == '\\' || target.back() == '/')) target.pop_back();
      dir = target;
    } else if (dir.empty()) {
      return raise(info, method + ": no se ha llamado setdbdir");
    }

    auto rehearsed = rehearsedAnswer(dir, method);
    const std::string journal = dir + "\\" + zurt::kAutomationJournal;
    if (!appendLine(journal, zurt::AutomationJournalLine(method, args))) {
      return raise(info, "no se pudo escribir " + journal);
    }
    if (!rehearsed.ok()) {
      return raise(info, dir + "\\" + zurt::kAutomationAnswers + ": " + rehearsed.error().message());
    }
    const bool configured = rehearsed->has_value();
    const nlohmann::json answer = configured ? **rehearsed : nlohmann::json();

    std::string text = "OK";
    if (configured) text = answer.is_string() ? answer.get<std::string>() : answer.dump();
    if (setdbdir || method == "doCmd") {
      if (configured) return raise(info, text);
      if (setdbdir) dir_ = dir;
    } else if (configured && !answer.is_string()) {
      if (result) VariantInit(result);  // a result that is not text
      return S_OK;
    }
    if (result) {
      VariantInit(result);
      std::wstring w = wide(text);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    }
    return S_OK;
  }

 private:
  std::atomic<long> refs_{1};
  std::string dir_;  // the directory of the last accepted setdbdir
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Backend* object = new (std::nothrow) Backend();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) ++gLocks;
    else --gLocks;
    return S_OK;
  }
};

Factory gFactory;

bool setKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(riid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return E_FAIL;
  const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
  bool ok = setKey(kProgId, nullptr, L"razad backend (test server)") &&
            setKey(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText) &&
            setKey(clsidKey, nullptr, L"razad backend (test server)") &&
            setKey(clsidKey + L"\\ProgID", nullptr, kProgId) &&
            setKey(clsidKey + L"\\InprocServer32", nullptr, std::wstring(path, n)) &&
            setKey(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  return ok ? S_OK : E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  return S_OK;
}
