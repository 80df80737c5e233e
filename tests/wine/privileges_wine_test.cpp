// Privilege elevation and the mutex wrapper against the real token and mutex calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "DriverInstall/USBInstallService/system/NamedMutex.h"
#include "DriverInstall/USBInstallService/system/PrivilegeElevator.h"
#include "tests/support/Backend.h"

namespace {

const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

// Every privilege of the process token, with its attributes, through the real calls.
std::vector<LUID_AND_ATTRIBUTES> HeldPrivileges() {
  // Returns an empty list when the token cannot be opened or read, so a caller has to rule that
  // out before looping over the result.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first query has no buffer and is expected to fail; it only supplies the size for the
  // second.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<std::uint8_t> bytes(size);
  std::vector<LUID_AND_ATTRIBUTES> out;
  if (::GetTokenInformation(token, TokenPrivileges, bytes.data(), size, &size)) {
    auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(bytes.data());
    out.assign(list->Privileges, list->Privileges + list->PrivilegeCount);
  }
  ::CloseHandle(token);
  return out;
}

TEST(PrivilegesWine, EnableAllPrivilegesEnablesEveryPrivilegeTheTokenHolds) {
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(HeldPrivileges().empty());
  EXPECT_EQ(EnableAllPrivileges(), 0u);
  // The token is read again, since a list taken before the call would hold the old attributes.
  for (auto& p : HeldPrivileges()) EXPECT_TRUE(p.Attributes & SE_PRIVILEGE_ENABLED) << p.Luid.LowPart;
}

TEST(PrivilegesWine, ElevatePermissionsSucceedsAndLogsItsOutcome) {
  testing_backend::RemoveTree(kLogFolder);
  testing_backend::CreateFolder(kLogFolder);
  {
    // The inner scope destroys the elevator before the log is read.
    PrivilegeElevator elevator;
    EXPECT_EQ(elevator.ElevatePermissions(), 0u);
  }
  // A missing log reads as empty text, so the count below fails with 0 instead of the test
  // breaking off.
  const std::string log = testing_backend::ReadFileBytes(kLogFolder + L"\\log.txt").value_or("");
  std::size_t lines = 0;
  // The leading tab and the closing line break tie each match to the end of a log line.
  for (std::size_t at = log.find("\tElevatePermissions: SUCCESS\r\n"); at != std::string::npos;
       at = log.find("\tElevatePermissions: SUCCESS\r\n", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_EQ(log.find("FAILURE"), std::string::npos) << log;
  testing_backend::RemoveTree(kLogFolder);
}

TEST(NamedMutexWine, DerivedNameIsOpenedByASecondHolderAndLocksAcrossThreads) {
  NamedMutex first;
  first.Create("wine.test");
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(first.name(), "MorrowMutexwinetest");
  HANDLE byName = ::OpenMutexA(SYNCHRONIZE, FALSE, "MorrowMutexwinetest");
  EXPECT_NE(byName, nullptr);
  if (byName) ::CloseHandle(byName);

  // "wine.test" loses its dot in the derived name, so "winetest" leads to the same mutex through a
  // second handle.
  NamedMutex second;
  second.Create("winetest");
  ASSERT_TRUE(second.valid());
  // A Windows mutex belongs to a thread and can be taken again by its owner, so only a wait from
  // another thread shows the lock. That wait has a zero timeout, and its result comes back as the
  // thread's exit code.
  first.Lock();
  DWORD other = 0;
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](void* h) -> DWORD { return ::WaitForSingleObject(static_cast<HANDLE>(h), 0); }, second.handle(), 0, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  ::GetExitCodeThread(thread, &other);
  ::CloseHandle(thread);
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
  first.Unlock();
}

TEST(NamedMutexWine, EmptyNameGivesAnUnnamedMutex) {
  NamedMutex m;
  m.Create("");
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(m.name(), "");
  // Released before Close, so the handle is not closed while this thread owns the mutex.
  m.Lock();
  m.Unlock();
  m.Close();
  EXPECT_FALSE(m.valid());
}

}  // namespace
