// The in-process server's entry points ("DllGetClassObject function", "DllCanUnloadNow
// function"): one class factory per class, no aggregation.
#include <filesystem>
#include <fstream>

#include "tests/wine/bidispl/BidiStandIn.h"

namespace bidistandin {

// The function passes its own address to find the module it is compiled into, so the path is that
// of this library and not of the executable that loaded it. The unchanged-refcount flag means no
// FreeLibrary is owed for the handle.
std::wstring AnswerFolder() {
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&AnswerFolder), &self);
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring p(path, n);
  // The + 1 keeps the separator: "C:\t\x.dll" gives "C:\t\bidispl-answers\".
  return p.substr(0, p.find_last_of(L"\\/") + 1) + L"bidispl-answers\\";
}

void RecordCall(const std::wstring& line) {
  // UTF-8, as the tests read it back.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), n, nullptr, nullptr);
  // The stream is a temporary, so the file is opened, appended to and closed within this
  // statement, and the line can be read once the call returns. Binary mode keeps "\n" from turning
  // into "\r\n".
  std::ofstream(std::filesystem::path(AnswerFolder() + L"calls.log"), std::ios::app | std::ios::binary) << text << "\n";
}

namespace {

standin::Factory splFactory(&CreateSpl);
standin::Factory requestFactory(&CreateRequest);

}  // namespace
}  // namespace bidistandin

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace bidistandin;
  return standin::GetClassObject(clsid, iid, out, {{kClsidBidiSpl, splFactory}, {kClsidBidiRequest, requestFactory}});
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return standin::CanUnloadNow(); }
