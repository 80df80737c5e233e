// The settings file on the simulated machine: creation, security, encodings, and the writes
// that must not go through a link planted in the shared settings folder.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/PrinterSettings.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/shell.h"
#include "platform/sim/shell_state.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;
using postinstall::ReadSettingInt;
using postinstall::WriteSettingInt;

const std::wstring kFolder = L"C:\\ProgramData\\Kestrel\\Arden Card Printer";
const std::wstring kPath = kFolder + L"\\PrinterSettings.ini";

std::vector<std::uint8_t> Utf16File(const std::wstring& text) {
  std::vector<std::uint8_t> bytes{0xFF, 0xFE};
  auto body = platform::ToUtf16LeBytes(text);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

class SettingsTest : public SimTest {
 protected:
  SettingsTest() { StartTrace(); }
  std::int32_t Read(const char* key, std::int32_t initial = 0) {
    std::int32_t value = initial;
    ReadSettingInt(kPath, L"Global", platform::FromUtf8(key), value);
    return value;
  }
};

TEST_F(SettingsTest, PathIsBelowCommonApplicationData) {
  EXPECT_EQ(postinstall::GetPrinterSettingsPath(), kPath);
}

TEST_F(SettingsTest, FailedFolderLookupGivesEmptyPathAndEvent10) {
  machine.faults().Inject("SHGetFolderPathW", {.hresult = platform::kEFail, .subject = sim::CsidlSubject(0x23)});
  EXPECT_EQ(postinstall::GetPrinterSettingsPath(), L"");
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 10).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 10)[0].arguments[0], "80004005");
}

TEST_F(SettingsTest, MissingFileReadsDefaultsAndCreatesNothing) {
  fs().CreateFolder(kFolder);
  EXPECT_EQ(Read("PrintSampleCard"), 0);
  EXPECT_EQ(Read("DisplayDashboard"), 0);
  EXPECT_EQ(Read("DisplayDashboard", 7), 7);
  EXPECT_FALSE(fs().Exists(kPath));
}

TEST_F(SettingsTest, FirstWriteCreatesUtf16FileWithTheDacl) {
  fs().CreateFolder(kFolder);
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  EXPECT_EQ(fs().ReadFile(kPath), Utf16File(L"[Global]\r\nPrintSampleCard=0\r\n"));
  EXPECT_EQ(fs().Node(kPath)->securityDescriptor, "D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)");
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 16).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 16)[0].arguments[1], "true");
  EXPECT_EQ(Read("PrintSampleCard", 9), 0);
}

TEST_F(SettingsTest, MissingFolderLeavesNoFileAndEvent13) {
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  EXPECT_FALSE(fs().Exists(kPath));
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 13).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 13)[0].arguments[1], "80070003");
  EXPECT_FALSE(HasEvent(TraceGroup::Settings, 16));
}

TEST_F(SettingsTest, ValuesReadAsGetPrivateProfileIntReadsThem) {
  struct Case {
    const char* value;
    std::int32_t expected;
  } cases[] = {{"1", 1}, {"5", 5}, {"yes", 0}, {" 3 ", 3}, {"0x10", 16}, {"", -4}, {"12abc", 12}};
  fs().CreateFolder(kFolder);
  for (const auto& c : cases) {
    fs().WriteTextFile(kPath, std::string("[Global]\r\nDisplayDashboard=") + c.value + "\r\n");
    EXPECT_EQ(Read("DisplayDashboard", -4), c.expected) << c.value;
  }
}

TEST_F(SettingsTest, ExistingAnsiFileKeepsEncodingAndOtherEntries) {
  fs().CreateFolder(kFolder);
  fs().WriteTextFile(kPath, "[Other]\r\nKeep=1\r\n[Global]\r\nDisplayDashboard=1\r\nPrintSampleCard=1\r\n");
  WriteSettingInt(kPath, L"Global", L"DisplayDashboard", 0);
  EXPECT_EQ(fs().ReadTextFile(kPath), "[Other]\r\nKeep=1\r\n[Global]\r\nDisplayDashboard=0\r\nPrintSampleCard=1\r\n");
  EXPECT_EQ(fs().Node(kPath)->securityDescriptor, "");
}

TEST_F(SettingsTest, LargeValueIsWrittenAsSignedDecimal) {
  fs().CreateFolder(kFolder);
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 4294967295u);
  EXPECT_EQ(fs().ReadFile(kPath), Utf16File(L"[Global]\r\nPrintSampleCard=-1\r\n"));
}

TEST_F(SettingsTest, FailedSddlConversionCreatesWithDefaultSecurity) {
  fs().CreateFolder(kFolder);
  machine.faults().Inject("ConvertStringSecurityDescriptorToSecurityDescriptorW", {.error = 1336});
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  ASSERT_EQ(EventsOf(TraceGroup::Utility, 80).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Utility, 80)[0].arguments[0], "1336");
  EXPECT_TRUE(HasEvent(TraceGroup::Settings, 12));
  EXPECT_EQ(fs().Node(kPath)->securityDescriptor, "");
  EXPECT_EQ(fs().ReadFile(kPath), Utf16File(L"[Global]\r\nPrintSampleCard=0\r\n"));
}

TEST_F(SettingsTest, FailedByteOrderMarkWriteStopsWithEvent14) {
  fs().CreateFolder(kFolder);
  machine.faults().Inject("WriteFile", {.error = 112});
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 14).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 14)[0].arguments[1], "80070070");
  EXPECT_FALSE(HasEvent(TraceGroup::Settings, 16));
}

// Another party makes the file between the existence check and the create-only open: the
// open fails with ERROR_FILE_EXISTS, and the file that is there now gets the value.
TEST_F(SettingsTest, AFileThatAppearsBeforeTheCreationStillGetsTheValue) {
  fs().CreateFolder(kFolder);
  machine.faults().BeforeCall("CreateFileW", kPath, [&] {
    fs().WriteTextFile(kPath, "[Global]\r\nDisplayDashboard=1\r\n");
  });
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  EXPECT_EQ(fs().ReadTextFile(kPath), "[Global]\r\nDisplayDashboard=1\r\nPrintSampleCard=0\r\n");
  EXPECT_FALSE(HasEvent(TraceGroup::Settings, 13));
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 16).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 16)[0].arguments[1], "true");
}

TEST_F(SettingsTest, FailedProfileWriteIsTraced) {
  fs().CreateFolder(kFolder);
  machine.faults().Inject("WritePrivateProfileStringW", {.error = 5});
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
  ASSERT_EQ(EventsOf(TraceGroup::Settings, 15).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 15)[0].arguments[0], "5");
  EXPECT_EQ(EventsOf(TraceGroup::Settings, 16)[0].arguments[1], "false");
}

// Links another user may plant in the shared folder: nothing outside it may change.
TEST_F(SettingsTest, PlantedLinksAreNotWrittenThrough) {
  const std::wstring victim = L"C:\\Windows\\system32\\victim.ini";
  const std::string precious = "[Boot]\r\nkeep=1\r\n";
  struct Case {
    const char* name;
    void (*plant)(sim::FileSystem&, const std::wstring& victim);
    bool victimExistsBefore;
  } cases[] = {
      {"file symbolic link", [](sim::FileSystem& f, const std::wstring& v) { f.CreateSymbolicLink(kPath, v, false); },
       true},
      {"hard link", [](sim::FileSystem& f, const std::wstring& v) { f.CreateHardLink(kPath, v); }, true},
      {"dangling link", [](sim::FileSystem& f, const std::wstring& v) { f.CreateSymbolicLink(kPath, v, false); },
       false},
      {"folder junction",
       [](sim::FileSystem& f, const std::wstring& v) {
         f.Remove(kFolder);
         f.CreateSymbolicLink(kFolder, L"C:\\Windows\\system32", true);
         f.Remove(L"C:\\Windows\\system32\\PrinterSettings.ini");
         f.WriteTextFile(L"C:\\Windows\\system32\\PrinterSettings.ini", "[Boot]\r\nkeep=1\r\n");
       },
       true},
      // No file at the junction's target: the write must not create one there (a file the
      // service creates gets a descriptor that lets every signed-in user write it).
      {"folder junction, no file behind it",
       [](sim::FileSystem& f, const std::wstring& v) {
         f.Remove(kFolder);
         f.CreateSymbolicLink(kFolder, L"C:\\Windows\\system32", true);
         f.Remove(L"C:\\Windows\\system32\\PrinterSettings.ini");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs().Remove(L"C:\\ProgramData\\Kestrel");
    fs().Remove(victim);
    fs().CreateFolder(kFolder);
    if (c.victimExistsBefore) fs().WriteTextFile(victim, precious);
    c.plant(fs(), victim);
    const auto before = Trace().size();
    WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 0);
    if (c.victimExistsBefore)
      EXPECT_EQ(fs().ReadTextFile(victim), precious);
    else
      EXPECT_FALSE(fs().Exists(victim));
    EXPECT_EQ(fs().ReadTextFile(L"C:\\Windows\\system32\\PrinterSettings.ini").value_or(precious), precious);
    if (!c.victimExistsBefore) EXPECT_FALSE(fs().Exists(L"C:\\Windows\\system32\\PrinterSettings.ini"));
    const auto events = Trace();
    bool refused = false;
    for (std::size_t i = before; i < events.size(); ++i)
      refused |= events[i].group == TraceGroup::Settings && events[i].number == 17;
    EXPECT_TRUE(refused);
    fs().Remove(kFolder);
  }
}

// Another user deleting the settings file and planting a link in its place at the moment the
// profile is written: the handle the service holds must keep the name in place.
TEST_F(SettingsTest, TheFileCannotBeSwappedForALinkWhileItIsWritten) {
  const std::wstring victim = L"C:\\Windows\\system32\\victim.ini";
  const std::string precious = "[Boot]\r\nkeep=1\r\n";
  fs().CreateFolder(kFolder);
  fs().WriteFile(kPath, Utf16File(L"[Global]\r\n"));
  fs().WriteTextFile(victim, precious);
  bool deleted = true;
  std::uint32_t error = 0;
  machine.faults().BeforeCall("WritePrivateProfileStringW", kPath, [&] {
    deleted = platform::DeleteFile(kPath);
    error = platform::GetLastError();
    if (deleted) fs().CreateSymbolicLink(kPath, victim, false);
  });
  WriteSettingInt(kPath, L"Global", L"PrintSampleCard", 1);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(error, 32u);  // ERROR_SHARING_VIOLATION
  EXPECT_EQ(fs().ReadTextFile(victim), precious);
  EXPECT_EQ(Read("PrintSampleCard"), 1);
}

}  // namespace
