// The simulated machine's own machinery: clock, fault injection, handles, file system links
// and UTF-16LE conversion, which every other suite relies on.
#include <gtest/gtest.h>

#include <thread>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/sim/condition.h"
#include "platform/time.h"
#include "tests/support/SimTest.h"

namespace {

class SimMachineTest : public SimTest {};

TEST_F(SimMachineTest, SleepsMoveTheClockByTheirLengthOnly) {
  const auto start = machine.clock().NowMs();
  platform::Sleep(10000);
  EXPECT_EQ(machine.clock().NowMs(), start + 10000);
  // Two threads sleeping at once: the clock ends at the later wake-up, not the sum.
  std::thread a([] { platform::Sleep(2000); });
  std::thread b([] { platform::Sleep(500); });
  a.join();
  b.join();
  EXPECT_GE(machine.clock().NowMs(), start + 12000);
  EXPECT_LE(machine.clock().NowMs(), start + 12500);
}

TEST_F(SimMachineTest, TimedWaitAdvancesTheClockOnlyWhenItTimesOut) {
  std::mutex m;
  sim::Condition cv(machine.clock());
  std::unique_lock lock(m);
  const auto start = machine.clock().NowMs();
  EXPECT_FALSE(cv.WaitFor(lock, 3000, [] { return false; }));
  EXPECT_EQ(machine.clock().NowMs(), start + 3000);
  EXPECT_TRUE(cv.WaitFor(lock, 3000, [] { return true; }));
  EXPECT_EQ(machine.clock().NowMs(), start + 3000);
}

TEST_F(SimMachineTest, FaultsFireBySkipTimesAndSubject) {
  fs().CreateFolder(L"C:\\data");
  machine.faults().Inject("CreateFileW", {.error = 32, .skip = 1, .times = 2, .subject = L"\\DATA\\b"});
  auto open = [](const wchar_t* p) {
    platform::UniqueHandle h(platform::CreateFile(p, platform::kGenericWrite, 0, platform::kOpenAlways, 0));
    return h ? 0u : platform::GetLastError();
  };
  EXPECT_EQ(open(L"C:\\data\\a"), 0u);   // other subject
  EXPECT_EQ(open(L"C:\\data\\b"), 0u);   // skipped once
  EXPECT_EQ(open(L"C:\\data\\b"), 32u);  // fires twice
  EXPECT_EQ(open(L"C:\\data\\b"), 32u);
  EXPECT_EQ(open(L"c:\\DATA\\B"), 0u);   // spent
  EXPECT_EQ(machine.faults().CallCount("CreateFileW"), 5);
}

TEST_F(SimMachineTest, HandlesAreCountedUntilClosed) {
  const auto before = machine.handles().OpenCount();
  platform::Handle h = platform::CreateFile(L"C:\\f.txt", platform::kGenericWrite, 0, platform::kCreateNew, 0);
  ASSERT_TRUE(platform::IsValidHandle(h));
  EXPECT_EQ(machine.handles().OpenCount(), before + 1);
  EXPECT_TRUE(platform::CloseHandle(h));
  EXPECT_FALSE(platform::CloseHandle(h));  // closed twice: a broken contract as well
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_EQ(machine.contracts().Take().size(), 1u);
  EXPECT_EQ(machine.handles().OpenCount(), before);
}

TEST_F(SimMachineTest, FileSystemFollowsLinksAsWindowsDoes) {
  fs().WriteTextFile(L"C:\\real\\f.txt", "x");
  fs().CreateSymbolicLink(L"C:\\jn", L"C:\\real", true);
  EXPECT_EQ(fs().ReadTextFile(L"C:\\JN\\F.TXT"), "x");
  EXPECT_EQ(platform::GetFileAttributes(L"C:\\jn") & platform::kFileAttributeReparsePoint,
            platform::kFileAttributeReparsePoint);
  EXPECT_EQ(platform::GetFileAttributes(L"C:\\jn\\f.txt") & platform::kFileAttributeReparsePoint, 0u);
  // Creating through a folder link lands in the target folder.
  platform::UniqueHandle h(platform::CreateFile(L"C:\\jn\\new.txt", platform::kGenericWrite, 0, platform::kCreateNew, 0));
  EXPECT_TRUE(h);
  EXPECT_TRUE(fs().Exists(L"C:\\real\\new.txt"));
  // Missing folder vs missing file.
  EXPECT_FALSE(platform::IsValidHandle(platform::CreateFile(L"C:\\nope\\x", platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  EXPECT_FALSE(platform::IsValidHandle(platform::CreateFile(L"C:\\real\\x", platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(Utf16Le, RoundTripsAndStopsAtTheTerminator) {
  const std::wstring text = L"A\u00e9\u4e2d\U0001F600";
  const auto bytes = platform::ToUtf16LeBytes(text);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'A', 0, 0xE9, 0, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(platform::FromUtf16LeBytes(bytes), text);
  std::vector<std::uint8_t> withTail = {'o', 0, 'k', 0, 0, 0, 'x', 0, 'y'};
  EXPECT_EQ(platform::FromUtf16LeBytes(withTail), L"ok");
  EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(text)), text);
}

}  // namespace
