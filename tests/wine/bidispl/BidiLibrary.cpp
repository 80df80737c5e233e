// The in-process server's entry points ("DllGetClassObject function", "DllCanUnloadNow
// function"): one class factory per class, no aggregation.
#include <filesystem>
#include <fstream>

#include "tests/wine/bidispl/BidiStandIn.h"

namespace bidistandin {

std::atomic<long> objectsAlive{0};

std::wstring AnswerFolder() {
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&AnswerFolder), &self);
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + L"bidispl-answers\\";
}

void RecordCall(const std::wstring& line) {
  // UTF-8, as the tests read it back.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), n, nullptr, nullptr);
  std::ofstream(std::filesystem::path(AnswerFolder() + L"calls.log"), std::ios::app | std::ios::binary) << text << "\n";
}

namespace {

class Factory : public IClassFactory {
 public:
  explicit Factory(HRESULT (*create)(REFIID, void**)) : create_(create) {}
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Static objects: the count of live objects alone decides DllCanUnloadNow.
  ULONG WINAPI AddRef() override { return 2; }
  ULONG WINAPI Release() override { return 1; }
  HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  HRESULT WINAPI LockServer(BOOL lock) override {
    objectsAlive += lock ? 1 : -1;
    return S_OK;
  }

 private:
  HRESULT (*create_)(REFIID, void**);
};

Factory splFactory(&CreateSpl);
Factory requestFactory(&CreateRequest);

}  // namespace
}  // namespace bidistandin

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace bidistandin;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == kClsidBidiSpl) return splFactory.QueryInterface(iid, out);
  if (clsid == kClsidBidiRequest) return requestFactory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return bidistandin::objectsAlive == 0 ? S_OK : S_FALSE; }
