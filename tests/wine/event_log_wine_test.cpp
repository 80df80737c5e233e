// The product's executable as Event Viewer reads it: its message table holds every entry the
// service writes, each with exactly the inserts the service passes. And the seam's calls
// against the real event log.
#include <gtest/gtest.h>

#include "platform/win32/windows_clean.h"
#include <wbemcli.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/undef_sdk_names.h"

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "platform/event_log.h"
#include "platform/text.h"

namespace {

struct Module {
  HMODULE handle = nullptr;
  ~Module() {
    if (handle) ::FreeLibrary(handle);
  }
};

// The text of `id` with insert n given as "<<n>>" for every n up to 99, or nullopt.
bool Format(HMODULE module, DWORD id, std::wstring& text) {
  std::vector<std::wstring> markers;
  std::vector<DWORD_PTR> args;
  for (int n = 1; n <= 99; ++n) markers.push_back(L"<<" + std::to_wstring(n) + L">>");
  for (const auto& m : markers) args.push_back(reinterpret_cast<DWORD_PTR>(m.c_str()));
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module, id,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buffer), 0,
      reinterpret_cast<va_list*>(args.data()));
  if (length == 0) return false;
  text.assign(buffer, length);
  ::LocalFree(buffer);
  return true;
}

std::set<int> InsertsIn(const std::wstring& text) {
  std::set<int> found;
  for (int n = 1; n <= 99; ++n)
    if (text.find(L"<<" + std::to_wstring(n) + L">>") != std::wstring::npos) found.insert(n);
  return found;
}

TEST(EventLogWine, TheExecutablesMessageTableHoldsEveryEntryWithItsInserts) {
  Module module;
  module.handle = ::LoadLibraryExW(ARDEN_SERVICE_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module.handle, nullptr) << "cannot load " << ARDEN_SERVICE_EXE << ": " << ::GetLastError();
  for (const auto& m : eventlog::kMessages) {
    SCOPED_TRACE(m.symbolicName);
    std::wstring text;
    ASSERT_TRUE(Format(module.handle, static_cast<DWORD>(m.id), text)) << ::GetLastError();
    std::set<int> expected;
    for (int n = 1; n <= m.inserts; ++n) expected.insert(n);
    EXPECT_EQ(InsertsIn(text), expected);
    EXPECT_EQ(text.find(L'%'), std::wstring::npos);
  }
  // The number alone, without its severity bits, is another identifier: the service must pass
  // the whole one, and the table must not answer the bare number.
  std::wstring text;
  EXPECT_FALSE(Format(module.handle, static_cast<DWORD>(eventlog::Message::PrinterProvisioned) & 0xFFFF, text));
}

TEST(EventLogWine, AnEntryGoesThroughTheRealCalls) {
  const platform::EventSource source = platform::RegisterEventSource(eventlog::kSourceName);
  ASSERT_NE(source, nullptr) << ::GetLastError();
  const std::wstring strings[] = {L"WINETEST1", L"169.254.9.2", L"USB VLX22 Port", L"Arden Card Printer", L"1.5"};
  EXPECT_TRUE(platform::ReportEvent(source, platform::kEventlogInformationType, 0,
                                    static_cast<std::uint32_t>(eventlog::Message::PrinterProvisioned), strings))
      << ::GetLastError();
  EXPECT_TRUE(platform::DeregisterEventSource(source));
}

TEST(EventLogWine, TheSystemsTextOfAnError) {
  const std::wstring denied = eventlog::ErrorText(ERROR_ACCESS_DENIED);
  ASSERT_GT(denied.size(), 13u);
  EXPECT_EQ(denied.substr(denied.size() - 13), L" (0x00000005)");
  EXPECT_EQ(denied.find_first_of(L"\r\n"), std::wstring::npos);
  // Windows' own texts may hold insertion codes, which the service must not pass on as they
  // are: FormatMessageW hands them back unexpanded.
  std::wstring text;
  ASSERT_TRUE(platform::FormatSystemMessage(ERROR_BAD_EXE_FORMAT, text)) << ::GetLastError();
  EXPECT_NE(text.find(L"%1"), std::wstring::npos) << platform::ToUtf8(text);
  EXPECT_FALSE(platform::FormatSystemMessage(0x2000FFFFu, text));
  EXPECT_EQ(eventlog::ErrorText(0x2000FFFFu), L"error 0x2000FFFF");
}

// The WMI codes the service's calls can meet, by the SDK's own names: each reads as a sentence
// of its own with its number, never as a bare "WMI error" (the system's message table has no
// text for them), so a code mistyped in the service's table shows here.
TEST(EventLogWine, EveryWmiCodeTheServiceMeetsHasItsOwnSentence) {
  const std::uint32_t codes[] = {WBEM_E_FAILED, WBEM_E_NOT_FOUND, WBEM_E_ACCESS_DENIED, WBEM_E_PROVIDER_FAILURE,
                           WBEM_E_TYPE_MISMATCH, WBEM_E_OUT_OF_MEMORY, WBEM_E_INVALID_PARAMETER,
                           WBEM_E_NOT_AVAILABLE, WBEM_E_CRITICAL_ERROR, WBEM_E_NOT_SUPPORTED,
                           WBEM_E_INVALID_NAMESPACE, WBEM_E_INVALID_CLASS, WBEM_E_PROVIDER_NOT_FOUND,
                           WBEM_E_PROVIDER_LOAD_FAILURE, WBEM_E_INITIALIZATION_FAILURE, WBEM_E_TRANSPORT_FAILURE,
                           WBEM_E_INVALID_OPERATION, WBEM_E_INVALID_QUERY, WBEM_E_ALREADY_EXISTS,
                           WBEM_E_INVALID_METHOD, WBEM_E_CALL_CANCELLED, WBEM_E_SHUTTING_DOWN,
                           WBEM_E_SERVER_TOO_BUSY, WBEM_E_QUOTA_VIOLATION};
  std::set<std::wstring> sentences;
  for (const std::uint32_t code : codes) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L" (0x%08X)", static_cast<unsigned>(code));
    const std::wstring text = eventlog::ErrorText(code);
    SCOPED_TRACE(platform::ToUtf8(text));
    ASSERT_TRUE(text.ends_with(hex));
    const std::wstring sentence = text.substr(0, text.size() - 13);
    EXPECT_TRUE(sentence.ends_with(L".") && sentence.find(L"WMI") != std::wstring::npos);
    EXPECT_TRUE(sentences.insert(sentence).second) << "the same text as another code";
  }
  EXPECT_EQ(eventlog::ErrorText(0x80041FFFu), L"WMI error 0x80041FFF");
}

}  // namespace
