// Another user swapping the log folder for a junction at the moment the service writes: the
// folder handle the log holds must keep the name in place until the line is written.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "platform/last_error.h"
#include "tests/support/SimTest.h"

namespace {

class FileLogSwapTest : public SimTest {};

TEST_F(FileLogSwapTest, TheLogFolderCannotBeSwappedForAJunctionWhileALineIsWritten) {
  const std::wstring folder = L"C:\\ArdenPrinterDriverUSBLog";
  fs().CreateFolder(folder);
  fs().CreateFolder(L"C:\\Windows\\System32");
  bool removed = true;
  std::uint32_t error = 0;
  // Between the folder check and the file's creation, the folder (still empty) goes and a
  // junction to a system folder takes its name.
  machine.faults().BeforeCall("CreateFileW", L"\\log.txt", [&] {
    removed = fs().RemoveEmptyFolderAt(folder);
    error = platform::GetLastError();
    if (removed) fs().CreateSymbolicLink(folder, L"C:\\Windows\\System32", true);
  });
  diag::WriteLogLine("first line", diag::kLogFilePath);
  EXPECT_FALSE(removed);
  EXPECT_EQ(error, 32u);  // ERROR_SHARING_VIOLATION
  EXPECT_FALSE(fs().Exists(L"C:\\Windows\\System32\\log.txt"));
  EXPECT_TRUE(fs().ReadTextFile(folder + L"\\log.txt").value_or("").find("first line") != std::string::npos);
}

}  // namespace
