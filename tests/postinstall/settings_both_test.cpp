// The settings file through the profile calls: the simulated machine's and, in the Wine
// suite, the real ones, on the real common application-data folder.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/PrinterSettings.h"
#include "platform/text.h"
#include "tests/support/Backend.h"

namespace {

using postinstall::ReadSettingInt;
using postinstall::WriteSettingInt;

class SettingsBoth : public ::testing::Test {
 protected:
  SettingsBoth() : path(postinstall::GetPrinterSettingsPath()) {
    folder = path.substr(0, path.rfind(L'\\'));
    kestrel = folder.substr(0, folder.rfind(L'\\'));
    testing_backend::RemoveTree(kestrel);
  }
  ~SettingsBoth() override { testing_backend::RemoveTree(kestrel); }
  std::int32_t Read(const wchar_t* key, std::int32_t initial) {
    ReadSettingInt(path, L"Global", key, initial);
    return initial;
  }
  testing_backend::Scope scope;
  std::wstring path, folder, kestrel;
};

std::string Utf16(const std::wstring& text) {
  auto bytes = platform::ToUtf16LeBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(SettingsBoth, PathEndsWithTheProductFolders) {
  EXPECT_TRUE(path.ends_with(L"\\Kestrel\\Arden Card Printer\\PrinterSettings.ini")) << platform::ToUtf8(path);
}

TEST_F(SettingsBoth, ReadingAMissingFileCreatesNothing) {
  testing_backend::CreateFolder(folder);
  EXPECT_EQ(Read(L"PrintSampleCard", 0), 0);
  EXPECT_EQ(Read(L"DisplayDashboard", 3), 3);
  EXPECT_FALSE(testing_backend::ReadFileBytes(path));
}

TEST_F(SettingsBoth, FirstWriteCreatesUtf16File) {
  testing_backend::CreateFolder(folder);
  WriteSettingInt(path, L"Global", L"PrintSampleCard", 0);
  const std::string bytes = testing_backend::ReadFileBytes(path).value_or("");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(bytes.find(Utf16(L"[Global]")), std::string::npos);
  EXPECT_NE(bytes.find(Utf16(L"PrintSampleCard=0")), std::string::npos);
  EXPECT_EQ(Read(L"PrintSampleCard", 9), 0);
}

TEST_F(SettingsBoth, MissingFolderLeavesNoFile) {
  WriteSettingInt(path, L"Global", L"PrintSampleCard", 0);
  EXPECT_FALSE(testing_backend::ReadFileBytes(path));
}

TEST_F(SettingsBoth, ExistingAnsiFileStaysAnsi) {
  testing_backend::CreateFolder(folder);
  testing_backend::WriteFileBytes(path, "[Global]\r\nDisplayDashboard=5\r\nPrintSampleCard=abc\r\n");
  EXPECT_EQ(Read(L"DisplayDashboard", 0), 5);
  EXPECT_EQ(Read(L"PrintSampleCard", 7), 0);
  WriteSettingInt(path, L"Global", L"DisplayDashboard", 0);
  const std::string bytes = testing_backend::ReadFileBytes(path).value_or("");
  EXPECT_NE(bytes.find("DisplayDashboard=0"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("PrintSampleCard=abc"), std::string::npos) << bytes;
  EXPECT_EQ(Read(L"DisplayDashboard", 9), 0);
}

TEST_F(SettingsBoth, HardLinkedSettingsFileIsNotWrittenThrough) {
  testing_backend::CreateFolder(folder);
  const std::wstring elsewhere = kestrel.substr(0, kestrel.rfind(L'\\')) + L"\\ArdenSettingsVictim.ini";
  testing_backend::WriteFileBytes(elsewhere, "[Global]\r\nPrintSampleCard=1\r\n");
  if (!testing_backend::CreateHardLink(path, elsewhere)) {
    testing_backend::RemoveTree(elsewhere);
    GTEST_SKIP() << "hard links are not available here";
  }
  WriteSettingInt(path, L"Global", L"PrintSampleCard", 0);
  EXPECT_EQ(testing_backend::ReadFileBytes(elsewhere), "[Global]\r\nPrintSampleCard=1\r\n");
  testing_backend::RemoveTree(path);
  testing_backend::RemoveTree(elsewhere);
}

}  // namespace
