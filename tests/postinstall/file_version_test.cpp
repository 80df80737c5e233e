// Version resources on the simulated machine, kept in the resource compiler's byte layout.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"
#include "platform/sim/version_resources.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;
using postinstall::FileVersion;
using postinstall::ReadFileProductVersion;

const std::wstring kLibrary = L"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22mon.dll";

class FileVersionTest : public SimTest {
 protected:
  FileVersionTest() { StartTrace(); }
  std::vector<int> Read(std::vector<std::uint8_t> resource, int* result = nullptr) {
    machine.Get<sim::VersionResources>().AddFile(kLibrary, std::move(resource));
    FileVersion v;
    const int r = ReadFileProductVersion(kLibrary, v);
    if (result) *result = r;
    return {v.major, v.minor, v.build};
  }
};

TEST_F(FileVersionTest, ProductVersionTexts) {
  struct Case {
    const wchar_t* productVersion;
    std::vector<int> expected;
  } cases[] = {
      {L"8.7.1.234", {8, 7, 1}},
      {L"8.7.1", {8, 7, 1}},  // no dot after it anywhere in the resource
      {L"10.0.22", {10, 0, 22}},
      {L"8, 7, 1, 234", {0, 0, 0}},
      {L"8.7", {0, 0, 0}},
      {L"8.x7.1b", {8, 0, 1}},
      {L"", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    int result = -1;
    EXPECT_EQ(Read(sim::BuildVersionResource(c.productVersion), &result), c.expected) << platform::ToUtf8(c.productVersion);
    EXPECT_EQ(result, 0);
  }
}

TEST_F(FileVersionTest, OnlyTheProductVersionValueCounts) {
  // The file version differs and comes first; a later string holds dots and digits.
  EXPECT_EQ(Read(sim::BuildVersionResource({{L"FileVersion", L"1.2.3.4"},
                                            {L"ProductVersion", L"8.7.1"},
                                            {L"Comments", L"5.6.7.8"}},
                                           L"1.2.3.4")),
            (std::vector<int>{8, 7, 1}));
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 28)[0].arguments[0], "8.7.1");
  EXPECT_EQ(Read(sim::BuildVersionResource({{L"FileVersion", L"1.2.3.4"}}, L"1.2.3.4")), (std::vector<int>{0, 0, 0}));
}

TEST_F(FileVersionTest, MissingResourceIsEvent26AndUnreadableIsEvent27) {
  int result = 0;
  machine.Get<sim::VersionResources>().AddFile(kLibrary, std::nullopt);
  FileVersion v;
  EXPECT_EQ(ReadFileProductVersion(kLibrary, v), 1);
  EXPECT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 26));

  machine.faults().Inject("GetFileVersionInfoW", {.error = 5});
  EXPECT_EQ(Read(sim::BuildVersionResource(L"8.7.1"), &result), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 27));
}

// A damaged resource is read only within its bytes (the sanitizer builds check every read).
TEST_F(FileVersionTest, TruncatedOrCorruptResourcesStayInBounds) {
  const auto whole = sim::BuildVersionResource(L"8.7.1.234");
  EXPECT_EQ(postinstall::FindProductVersionValue(whole), u"8.7.1.234");
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const auto value = postinstall::FindProductVersionValue(cut);
    EXPECT_TRUE(value.empty() || std::u16string(u"8.7.1.234").starts_with(value)) << n;
  }
  for (std::size_t at = 0; at + 1 < whole.size(); at += 2) {
    auto damaged = whole;
    damaged[at] = 0xFF;
    damaged[at + 1] = 0xFF;
    postinstall::FindProductVersionValue(damaged);
  }
}

TEST(SplitString, PartsBeforeEachDelimiter) {
  using V = std::vector<std::string>;
  EXPECT_EQ(postinstall::SplitString("8.7.1.234", "."), (V{"8", "7", "1"}));
  EXPECT_EQ(postinstall::SplitString("8.7.1", "."), (V{"8", "7"}));
  EXPECT_EQ(postinstall::SplitString("871", "."), V{});
  EXPECT_EQ(postinstall::SplitString("..", "."), (V{"", ""}));
}

TEST(IsNewer, ComparisonTable) {
  struct Case {
    std::vector<int> installed, package;
    bool newer;
  } cases[] = {
      {{8, 7, 1}, {8, 7, 2}, true}, {{8, 7, 2}, {8, 7, 1}, false}, {{8, 6, 9}, {8, 7, 0}, true},
      {{9, 0, 0}, {8, 9, 9}, false}, {{8, 7, 1}, {8, 7, 1}, false}, {{0, 0, 0}, {8, 7, 1}, true},
      {{8, 7, 1}, {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    FileVersion installed, package;
    installed.major = c.installed[0], installed.minor = c.installed[1], installed.build = c.installed[2];
    package.major = c.package[0], package.minor = c.package[1], package.build = c.package[2];
    EXPECT_EQ(postinstall::IsNewer(package, installed), c.newer)
        << c.installed[0] << c.installed[1] << c.installed[2] << " vs " << c.package[0] << c.package[1] << c.package[2];
  }
}

}  // namespace
