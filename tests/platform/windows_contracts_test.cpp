// Rules Windows documents for the kernel, file, token and COM calls, kept by the simulated
// machine: a call Windows refuses fails here with the same error, and a "must not" the caller
// breaks is recorded as a broken contract.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/sim/registry.h"
#include "platform/sim/thread_pool.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/tokens.h"
#include "platform/unique_handle.h"
#include "platform/version_info.h"
#include "platform/waits.h"
#include "tests/support/SimTest.h"

namespace {

using namespace platform;

constexpr std::uint32_t kErrorSharingViolation = 32;

class WindowsContractsTest : public SimTest {
 protected:
  // The broken contracts recorded since the last call, by the start of their rule.
  std::vector<std::string> TakeRules() {
    std::vector<std::string> rules;
    for (auto& v : machine.contracts().Take()) rules.push_back(v.rule.substr(0, v.rule.find(':')));
    return rules;
  }
};

// --- WaitForMultipleObjects ---

struct WaitArrayCase {
  const char* name;
  int events;     // distinct events created
  int copies;     // how many times the first one appears again
  std::uint32_t result;
  std::uint32_t error;
  bool broken;    // a "must not" broken (recorded), not merely a refused input
};

class WaitArrayTest : public WindowsContractsTest, public ::testing::WithParamInterface<WaitArrayCase> {};

TEST_P(WaitArrayTest, TheArrayIsCheckedBeforeWaiting) {
  const auto& c = GetParam();
  std::vector<platform::UniqueHandle> owned;
  std::vector<platform::Handle> handles;
  for (int i = 0; i < c.events; ++i) {
    owned.emplace_back(platform::CreateEvent(true, true));
    handles.push_back(owned.back().get());
  }
  for (int i = 0; i < c.copies; ++i) handles.push_back(handles.front());
  platform::SetLastError(0);
  EXPECT_EQ(platform::WaitForMultipleObjects(handles, false, 0), c.result);
  if (c.result == platform::kWaitFailed) {
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
  EXPECT_EQ(TakeRules(), c.broken ? std::vector<std::string>{"WaitForMultipleObjects"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WaitArrayTest,
    ::testing::Values(WaitArrayCase{"SixtyFourHandlesWait", 64, 0, platform::kWaitObject0, 0, false},
                      WaitArrayCase{"SixtyFiveAreRefused", 65, 0, platform::kWaitFailed,
                                    platform::kErrorInvalidParameter, false},
                      WaitArrayCase{"NoneIsRefused", 0, 0, platform::kWaitFailed, platform::kErrorInvalidParameter,
                                    false},
                      WaitArrayCase{"TheSameHandleTwiceIsBroken", 2, 1, platform::kWaitFailed,
                                    platform::kErrorInvalidParameter, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CloseHandle ---

TEST_F(WindowsContractsTest, ClosingAHandleTwiceIsBroken) {
  platform::Handle event = platform::CreateEvent(true, false);
  ASSERT_TRUE(platform::CloseHandle(event));
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
  EXPECT_FALSE(platform::CloseHandle(event));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_EQ(TakeRules(), std::vector<std::string>{"CloseHandle"});
}

TEST_F(WindowsContractsTest, ClosingAPseudoHandleHasNoEffect) {
  EXPECT_TRUE(platform::CloseHandle(platform::GetCurrentProcess()));
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

TEST_F(WindowsContractsTest, CloseHandleDoesNotCloseARegistryKey) {
  machine.Get<sim::Registry>().CreateKey(L"SOFTWARE\\Arden");
  platform::RegistryKey key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(platform::kHkeyLocalMachine, L"SOFTWARE\\Arden", 0, platform::kKeyRead, key), 0u);
  EXPECT_TRUE(platform::CloseHandle(key));  // no error reported...
  EXPECT_EQ(TakeRules(), std::vector<std::string>{"Do not use the CloseHandle function to close a handle to an open "
                                                  "registry key; use RegCloseKey"});
  EXPECT_EQ(platform::RegCloseKey(key), 0u);  // ...and the key is still open
}

// --- RegisterWaitForSingleObject ---

void NoteCallback(void* context, std::uint8_t) { ++*static_cast<std::atomic<int>*>(context); }

struct PendingWaitCase {
  const char* name;
  std::uint32_t flags;
  bool signalFirst;      // the event is signalled (and the callback has run) before the close
  bool unregisterFirst;  // UnregisterWait before the close
  bool broken;
};

class PendingWaitTest : public WindowsContractsTest, public ::testing::WithParamInterface<PendingWaitCase> {};

TEST_P(PendingWaitTest, TheObjectHandleStaysOpenWhileTheWaitIsPending) {
  const auto& c = GetParam();
  std::atomic<int> calls{0};
  platform::Handle event = platform::CreateEvent(false, false);
  platform::Handle wait = nullptr;
  ASSERT_TRUE(platform::RegisterWaitForSingleObject(&wait, event, &NoteCallback, &calls, platform::kInfinite,
                                                    c.flags | platform::kWtExecuteInWaitThread));
  if (c.signalFirst) {
    platform::SetEvent(event);
    while (calls == 0) platform::Sleep(1);
  }
  if (c.unregisterFirst) platform::UnregisterWait(wait);
  EXPECT_TRUE(platform::CloseHandle(event));
  const auto rules = TakeRules();
  EXPECT_EQ(rules, c.broken ? std::vector<std::string>{"RegisterWaitForSingleObject"} : std::vector<std::string>{});
  if (!c.unregisterFirst) platform::UnregisterWait(wait);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PendingWaitTest,
    ::testing::Values(PendingWaitCase{"ClosedUnderAPendingWait", 0, false, false, true},
                      PendingWaitCase{"ClosedAfterUnregistering", 0, false, true, false},
                      PendingWaitCase{"ClosedAfterARunOnceWaitFired", platform::kWtExecuteOnlyOnce, true, false, false},
                      PendingWaitCase{"ClosedUnderARepeatingWaitThatFired", 0, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CreateFileW sharing ---

struct SharingCase {
  const char* name;
  std::uint32_t firstAccess, firstShare;
  std::uint32_t secondAccess, secondShare, secondDisposition;
  std::uint32_t error;  // of the second open; 0: it opens
};

class SharingTest : public WindowsContractsTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingTest, ASecondOpenMeetsTheFirstOnesSharing) {
  using namespace platform;
  const auto& c = GetParam();
  fs().WriteTextFile(L"C:\\data\\log.txt", "x");
  UniqueHandle first(CreateFile(L"C:\\data\\log.txt", c.firstAccess, c.firstShare, kOpenExisting, 0));
  ASSERT_TRUE(first);
  SetLastError(0);
  UniqueHandle second(CreateFile(L"C:\\DATA\\LOG.TXT", c.secondAccess, c.secondShare, c.secondDisposition, 0));
  EXPECT_EQ(static_cast<bool>(second), c.error == 0);
  if (c.error) {
    EXPECT_EQ(GetLastError(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SharingTest,
    ::testing::Values(
        SharingCase{"ReadersShareRead", kGenericRead, kFileShareRead, kGenericRead, kFileShareRead, kOpenExisting, 0},
        SharingCase{"WriterRefusedByReadOnlySharing", kGenericRead, kFileShareRead, kGenericWrite,
                    kFileShareRead | kFileShareWrite, kOpenExisting, kErrorSharingViolation},
        SharingCase{"ReaderRefusedWhenItDoesNotShareTheWriter", kGenericWrite, kFileShareRead | kFileShareWrite,
                    kGenericRead, kFileShareRead, kOpenExisting, kErrorSharingViolation},
        SharingCase{"AppendersShareWrite", kFileAppendData | kSynchronize, kFileShareRead | kFileShareWrite,
                    kFileAppendData | kSynchronize, kFileShareRead | kFileShareWrite, kOpenAlways, 0},
        SharingCase{"NoSharingRefusesAReader", kGenericRead, 0, kGenericRead, kFileShareRead, kOpenExisting,
                    kErrorSharingViolation},
        SharingCase{"AttributesOnlyOpensTakeNoPartFirst", kFileReadAttributes, 0, kGenericWrite, 0, kOpenExisting, 0},
        SharingCase{"AttributesOnlyOpensTakeNoPartSecond", kGenericWrite, 0, kFileReadAttributes, 0, kOpenExisting,
                    0},
        SharingCase{"TruncatingIsWriting", kGenericRead, kFileShareRead, kGenericRead, kFileShareRead, kCreateAlways,
                    kErrorSharingViolation}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsContractsTest, AClosedHandleNoLongerRefusesOthers) {
  fs().WriteTextFile(L"C:\\data\\log.txt", "x");
  platform::Handle first = platform::CreateFile(L"C:\\data\\log.txt", platform::kGenericRead, 0,
                                                platform::kOpenExisting, 0);
  ASSERT_TRUE(platform::IsValidHandle(first));
  platform::CloseHandle(first);
  platform::UniqueHandle second(
      platform::CreateFile(L"C:\\data\\log.txt", platform::kGenericWrite, 0, platform::kOpenExisting, 0));
  EXPECT_TRUE(second);
}

TEST_F(WindowsContractsTest, DeletingAFileOpenWithoutDeleteSharingIsRefused) {
  fs().WriteTextFile(L"C:\\data\\a.txt", "x");
  fs().WriteTextFile(L"C:\\data\\b.txt", "x");
  platform::UniqueHandle a(platform::CreateFile(L"C:\\data\\a.txt", platform::kGenericRead,
                                                platform::kFileShareRead | platform::kFileShareWrite,
                                                platform::kOpenExisting, 0));
  platform::UniqueHandle b(platform::CreateFile(L"C:\\data\\b.txt", platform::kGenericRead,
                                                platform::kFileShareRead | platform::kFileShareDelete,
                                                platform::kOpenExisting, 0));
  EXPECT_FALSE(platform::DeleteFile(L"C:\\data\\a.txt"));
  EXPECT_EQ(platform::GetLastError(), kErrorSharingViolation);
  EXPECT_TRUE(fs().Exists(L"C:\\data\\a.txt"));
  EXPECT_TRUE(platform::DeleteFile(L"C:\\data\\b.txt"));
}

TEST_F(WindowsContractsTest, ReadingNeedsAHandleOpenedForReading) {
  fs().WriteTextFile(L"C:\\data\\a.txt", "abc");
  UniqueHandle writer(CreateFile(L"C:\\data\\a.txt", kGenericWrite, 0, kOpenExisting, 0));
  std::uint8_t buffer[8];
  std::uint32_t read = 99;
  EXPECT_FALSE(ReadFile(writer.get(), buffer, &read));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(read, 0u);
  writer.reset();
  UniqueHandle reader(CreateFile(L"C:\\data\\a.txt", kGenericRead, 0, kOpenExisting, 0));
  EXPECT_TRUE(ReadFile(reader.get(), buffer, &read));
  EXPECT_EQ(read, 3u);
}

TEST_F(WindowsContractsTest, AReadOnlyFileIsNotDeleted) {
  fs().WriteTextFile(L"C:\\data\\a.txt", "x");
  fs().SetAttributes(L"C:\\data\\a.txt", kFileAttributeReadOnly);
  EXPECT_FALSE(DeleteFile(L"C:\\data\\a.txt"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(fs().Exists(L"C:\\data\\a.txt"));
}

// --- GetDriveTypeW ---

TEST_F(WindowsContractsTest, GetDriveTypeWantsTheRootWithItsBackslash) {
  struct Case {
    const wchar_t* root;
    std::uint32_t type;
  };
  for (const auto& c : {Case{L"C:\\", kDriveFixed}, Case{L"c:\\", kDriveFixed}, Case{L"C:", kDriveNoRootDir},
                        Case{L"C:\\Windows\\", kDriveNoRootDir}, Case{L"Q:\\", kDriveNoRootDir}})
    EXPECT_EQ(GetDriveType(c.root), c.type) << std::string(c.root, c.root + std::wcslen(c.root));
}

// --- RtlGetVersion ---

TEST_F(WindowsContractsTest, RtlGetVersionFillsTheStructureItsSizeNames) {
  const auto rtlGetVersion = GetRtlGetVersionAddress(GetModuleHandle(L"ntdll.dll"), "RtlGetVersion");
  ASSERT_NE(rtlGetVersion, nullptr);
  OsVersionInfoEx full{};
  full.size = sizeof full;
  EXPECT_EQ(rtlGetVersion(&full), 0);
  EXPECT_NE(full.majorVersion, 0u);
  OsVersionInfoEx shortOne{};
  shortOne.size = 276;
  shortOne.productType = 0x5A;  // beyond the short structure: left alone
  EXPECT_EQ(rtlGetVersion(&shortOne), 0);
  EXPECT_EQ(shortOne.majorVersion, full.majorVersion);
  EXPECT_EQ(shortOne.productType, 0x5A);
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
  OsVersionInfoEx unset{};
  EXPECT_NE(rtlGetVersion(&unset), 0);
  EXPECT_EQ(TakeRules(), std::vector<std::string>{"RtlGetVersion"});
}

// --- Token access rights ---

struct TokenAccessCase {
  const char* name;
  std::uint32_t access;
  bool canQuery;
  bool canAdjust;
};

class TokenAccessTest : public WindowsContractsTest, public ::testing::WithParamInterface<TokenAccessCase> {};

TEST_P(TokenAccessTest, EachCallNeedsItsRightOnTheHandle) {
  using namespace platform;
  const auto& c = GetParam();
  Handle raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), c.access, &raw));
  UniqueHandle token(raw);
  std::vector<std::uint8_t> buffer(256);
  std::uint32_t length = 0;
  SetLastError(0);
  EXPECT_EQ(GetTokenInformation(token.get(), kTokenPrivilegesClass, buffer, &length), c.canQuery);
  if (!c.canQuery) {
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
  std::vector<std::uint8_t> none(kTokenPrivilegesHeaderSize);
  WritePrivilegeCount(none, 0);
  SetLastError(0);
  EXPECT_EQ(AdjustTokenPrivileges(token.get(), false, none), c.canAdjust);
  if (!c.canAdjust) {
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, TokenAccessTest,
                         ::testing::Values(TokenAccessCase{"AllAccess", kTokenAllAccess, true, true},
                                           TokenAccessCase{"QueryOnly", 0x0008, true, false},
                                           TokenAccessCase{"AdjustOnly", 0x0020, false, true},
                                           TokenAccessCase{"QueryAndAdjust", 0x0028, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- CoUninitialize ---

TEST_F(WindowsContractsTest, CoUninitializeBalancesOnlySuccessfulInitialisations) {
  ASSERT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kSOk);
  // The other mode is refused and must not be balanced.
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kRpcEChangedMode);
  platform::CoUninitialize();
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
  platform::CoUninitialize();  // balances the refused call: one too many
  EXPECT_EQ(TakeRules(), std::vector<std::string>{"CoUninitialize"});
}

}  // namespace
