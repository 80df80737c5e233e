// The file log's module field: the executable's name as PathStripPathW and then
// PathRemoveExtensionW leave it.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "tests/support/SimTest.h"

namespace {

class LogModuleNameTest : public SimTest {};

TEST_F(LogModuleNameTest, FolderAndExtensionAreRemovedAsTheShellDoes) {
  struct Case {
    const wchar_t* path;
    const char* expected;
  } cases[] = {
      {L"C:\\Program Files\\Arden\\ArdenCardPrinterUSBInstall.exe", "ArdenCardPrinterUSBInstall"},
      // An extension never holds a blank: a dot followed by one ends no extension.
      {L"C:\\Services\\Arden. Card Service", "Arden. Card Service"},
      {L"C:\\Services\\Arden.Card Service", "Arden.Card Service"},
      {L"C:\\Services\\arden v1.2 build.exe", "arden v1.2 build"},
      {L"C:\\Services.d\\ArdenService", "ArdenService"},
      {L"C:\\Services\\arden.service.exe", "arden.service"},
  };
  for (const auto& c : cases) {
    machine.modulePath = c.path;
    EXPECT_EQ(diag::GetLogModuleName(), c.expected);
  }
}

}  // namespace
