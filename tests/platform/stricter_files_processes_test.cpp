// Rules of files, programs, WQL strings and profile files kept by the simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/profile.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/processes.h"
#include "platform/sim/tokens.h"
#include "platform/sim/wql.h"
#include "platform/tokens.h"
#include "platform/unique_handle.h"
#include "tests/support/SimTest.h"

namespace {

using namespace platform;

class StricterFilesTest : public SimTest {
 protected:
  sim::FileSystem& fs() { return machine.Get<sim::FileSystem>(); }
  const std::wstring path = L"C:\\data\\a.ini";
};

struct ReadOnlyOpenCase {
  const char* name;
  std::uint32_t access;
  std::uint32_t disposition;
  bool opens;
};

class ReadOnlyOpenTest : public StricterFilesTest, public ::testing::WithParamInterface<ReadOnlyOpenCase> {};

TEST_P(ReadOnlyOpenTest, AReadOnlyFileOpensOnlyForReading) {
  const auto& c = GetParam();
  fs().WriteTextFile(path, "[Global]\r\n");
  fs().SetAttributes(path, kFileAttributeReadOnly);
  SetLastError(0);
  UniqueHandle h(CreateFile(path, c.access, kFileShareRead | kFileShareWrite, c.disposition, 0));
  EXPECT_EQ(IsValidHandle(h.get()), c.opens);
  if (!c.opens) EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(fs().ReadTextFile(path), std::optional<std::string>("[Global]\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Opens, ReadOnlyOpenTest,
    ::testing::Values(ReadOnlyOpenCase{"Read", kGenericRead, kOpenExisting, true},
                      ReadOnlyOpenCase{"Write", kGenericWrite, kOpenExisting, false},
                      ReadOnlyOpenCase{"Append", kFileAppendData, kOpenAlways, false},
                      ReadOnlyOpenCase{"Delete", 0x00010000u, kOpenExisting, false},
                      ReadOnlyOpenCase{"TruncateWhileReading", kGenericRead, kTruncateExisting, false},
                      ReadOnlyOpenCase{"CreateAlwaysOverIt", kGenericRead, kCreateAlways, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StricterFilesTest, TheProfileApiDoesNotWriteAReadOnlyFile) {
  fs().WriteTextFile(path, "[Global]\r\nPrintSampleCard=1\r\n");
  fs().SetAttributes(path, kFileAttributeReadOnly);
  EXPECT_FALSE(WritePrivateProfileString(L"Global", L"PrintSampleCard", L"0", path));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(GetPrivateProfileInt(L"Global", L"PrintSampleCard", 7, path), 1u);
}

TEST_F(StricterFilesTest, ADeletedFileStillOpenWithDeleteSharingIsDeletePendingUntilItsLastHandleCloses) {
  fs().WriteTextFile(path, "x");
  UniqueHandle first(CreateFile(path, kGenericRead, kFileShareRead | kFileShareDelete, kOpenExisting, 0));
  UniqueHandle second(CreateFile(path, kGenericRead, kFileShareRead | kFileShareDelete, kOpenExisting, 0));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_TRUE(fs().Exists(path));  // the name stays
  EXPECT_FALSE(IsValidHandle(CreateFile(path, kGenericRead, kFileShareRead | kFileShareDelete, kOpenExisting, 0)));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(IsValidHandle(CreateFile(path, kGenericWrite, 0, kCreateAlways, 0)));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  first.reset();
  EXPECT_TRUE(fs().Exists(path));
  second.reset();
  EXPECT_FALSE(fs().Exists(path));  // gone with the last handle
  UniqueHandle again(CreateFile(path, kGenericWrite, 0, kCreateNew, 0));
  EXPECT_TRUE(again);
}

TEST_F(StricterFilesTest, TheProfileApiTellsUnicodeFromAnsiOnly) {
  // A UTF-8 byte-order mark is no mark to the profile API: its bytes begin the first line, so
  // the section header on that line is not one.
  fs().WriteTextFile(path, "\xEF\xBB\xBF[Global]\r\nPrintSampleCard=1\r\n");
  EXPECT_EQ(GetPrivateProfileInt(L"Global", L"PrintSampleCard", 7, path), 7u);
  // UTF-16LE with its mark is Unicode.
  std::vector<std::uint8_t> unicode{0xFF, 0xFE};
  for (char c : std::string("[Global]\r\nPrintSampleCard=1\r\n")) {
    unicode.push_back(static_cast<std::uint8_t>(c));
    unicode.push_back(0);
  }
  fs().WriteFile(path, unicode);
  EXPECT_EQ(GetPrivateProfileInt(L"Global", L"PrintSampleCard", 7, path), 1u);
}

struct WqlEscapeCase {
  const char* name;
  std::wstring query;
  std::wstring literal;
};

class WqlStringTest : public ::testing::TestWithParam<WqlEscapeCase> {};

TEST_P(WqlStringTest, ABackslashEscapesOnlyABackslashAndTheQuotes) {
  const auto q = sim::ParseWql(GetParam().query);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->literal, GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, WqlStringTest,
    ::testing::Values(WqlEscapeCase{"Backslash", L"Select * From C Where N = 'a\\\\b'", L"a\\b"},
                      WqlEscapeCase{"SingleQuote", L"Select * From C Where N = 'a\\'b'", L"a'b"},
                      WqlEscapeCase{"DoubleQuote", L"Select * From C Where N = \"a\\\"b\"", L"a\"b"},
                      WqlEscapeCase{"BeforeALetterItIsText", L"Select * From C Where N = 'a\\nb'", L"a\\nb"},
                      WqlEscapeCase{"BeforeAPercentItIsText", L"Select * From C Where N Like 'a\\%'", L"a\\%"}),
    [](const auto& info) { return std::string(info.param.name); });

class StricterProcessesTest : public SimTest {
 protected:
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
  bool Start(const std::wstring& applicationName, const std::wstring& commandLine) {
    std::wstring buffer = commandLine;
    ProcessInformation info;
    const bool ok = CreateProcess(applicationName, buffer, 0, nullptr, L"", StartupInfo{}, info);
    if (info.thread) CloseHandle(info.thread);
    if (info.process) CloseHandle(info.process);
    return ok;
  }
};

TEST_F(StricterProcessesTest, AnApplicationNameIsTheModuleFileWithItsExtensionAsWritten) {
  EXPECT_TRUE(Start(L"C:\\Windows\\system32\\cmd.exe", L"cmd.exe /C exit 0"));
  // No ".exe" is assumed for an application name.
  EXPECT_FALSE(Start(L"C:\\Windows\\system32\\cmd", L"cmd /C exit 0"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A program of that image name elsewhere is not there unless its file is.
  EXPECT_FALSE(Start(L"C:\\Tools\\cmd.exe", L"cmd.exe /C exit 0"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  machine.Get<sim::FileSystem>().WriteTextFile(L"C:\\Tools\\cmd.exe", "MZ");
  EXPECT_TRUE(Start(L"C:\\Tools\\cmd.exe", L"cmd.exe /C exit 0"));
}

TEST_F(StricterProcessesTest, WtsQueryUserTokenNeedsTheTcbPrivilegeAndGivesAPrimaryToken) {
  Handle token = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  // Primary: it starts a program as it is.
  std::wstring buffer = L"cmd.exe /C exit 0";
  ProcessInformation info;
  EXPECT_TRUE(CreateProcessAsUser(token, L"C:\\Windows\\system32\\cmd.exe", buffer, 0, nullptr, L"", StartupInfo{},
                                  info));
  CloseHandle(info.thread);
  CloseHandle(info.process);
  CloseHandle(token);
  {
    auto& t = machine.Get<sim::ProcessToken>();
    std::lock_guard lock(t.mutex);
    for (auto& p : t.privileges)
      if (p.name == L"SeTcbPrivilege") p.attributes = 0;
  }
  Handle none = nullptr;
  EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &none));
  EXPECT_EQ(GetLastError(), 1314u);  // ERROR_PRIVILEGE_NOT_HELD
  EXPECT_EQ(none, nullptr);
}

}  // namespace
