// Shell folders and shell links through the simulated shell and, in the Wine suite, the real one.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/Shortcuts.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "tests/support/Backend.h"

namespace {

const std::wstring kFolder = L"C:\\ArdenShortcutTest";

class ShortcutsBoth : public ::testing::Test {
 protected:
  ShortcutsBoth() { testing_backend::RemoveTree(kFolder); }
  ~ShortcutsBoth() override { testing_backend::RemoveTree(kFolder); }
  testing_backend::Scope scope;
};

TEST_F(ShortcutsBoth, CommonFoldersAreFound) {
  for (int csidl : {platform::kCsidlCommonDesktopDirectory, platform::kCsidlCommonStartMenu}) {
    std::wstring path;
    EXPECT_TRUE(postinstall::GetSpecialFolderPath(path, csidl, platform::kCsidlDesktop)) << csidl;
    EXPECT_GT(path.size(), 3u) << csidl;
    EXPECT_NE(path.back(), L'\\') << platform::ToUtf8(path);
  }
}

TEST_F(ShortcutsBoth, DriverFileIsInTheVersionFolder) {
  const std::wstring path = postinstall::GetDriverFilePath(L"vlx22PrinterToolBox.exe");
  EXPECT_TRUE(path.ends_with(L"\\3\\vlx22PrinterToolBox.exe")) << platform::ToUtf8(path);
  EXPECT_EQ(path.find(L"\\\\"), std::wstring::npos) << platform::ToUtf8(path);
}

TEST_F(ShortcutsBoth, LinkIsSavedWhereItsFolderExists) {
  testing_backend::CreateFolder(kFolder);
  const std::wstring link = kFolder + L"\\Printer Dashboard.LNK";
  postinstall::CreateShortcut(postinstall::GetDriverFilePath(L"vlx22PrinterToolBox.exe"), link, L"Printer Dashboard");
  EXPECT_NE(platform::GetFileAttributes(link), platform::kInvalidFileAttributes);
  EXPECT_FALSE(testing_backend::ReadFileBytes(link).value_or("").empty());

  const std::wstring lost = kFolder + L"\\Missing\\Printer Dashboard.LNK";
  postinstall::CreateShortcut(L"C:\\Windows\\notepad.exe", lost, L"Printer Dashboard");
  EXPECT_EQ(platform::GetFileAttributes(lost), platform::kInvalidFileAttributes);
}

}  // namespace
