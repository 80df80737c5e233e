// The file log against the simulated file system and, in the Wine suite, the real one.
#include <gtest/gtest.h>

#include <regex>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "platform/process_info.h"
#include "tests/support/Backend.h"

namespace {

const std::wstring kFolder = L"C:\\ArdenPrinterDriverUSBLog";
const std::wstring kFile = kFolder + L"\\log.txt";

class FileLogTest : public ::testing::Test {
 protected:
  FileLogTest() { testing_backend::RemoveTree(kFolder); }
  ~FileLogTest() override { testing_backend::RemoveTree(kFolder); }
  std::string Log() { return testing_backend::ReadFileBytes(kFile).value_or("<no file>"); }
  testing_backend::Scope scope;
};

TEST_F(FileLogTest, LineHasFourTabSeparatedFieldsAndEndsWithCrLf) {
  testing_backend::CreateFolder(kFolder);
  diag::WriteLogLine("GetUSBIPAddress: first", diag::kLogFilePath);
  diag::WriteLogLine("second", diag::kLogFilePath);

  const std::string module = diag::GetLogModuleName();
  EXPECT_EQ(module, testing_backend::IsSimulated() ? "ArdenCardPrinterUSBInstall" : "wine_tests");
  const std::string thread = "ThreadID:" + std::to_string(platform::GetCurrentThreadId());
  const std::regex line("(Sun|Mon|Tue|Wed|Thu|Fri|Sat)_[A-Z][a-z]{2}_[0-3][0-9]_(0[1-9]|1[0-2])_[0-5][0-9]_[0-6][0-9]_[AP]M\t" +
                        module + "\t" + thread + "\t(GetUSBIPAddress: first|second)\r\n");
  const std::string text = Log();
  const auto split = text.find("\r\n") + 2;
  EXPECT_TRUE(std::regex_match(text.substr(0, split), line)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(split), line)) << text;
  EXPECT_NE(text.find("\tGetUSBIPAddress: first\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\tsecond\r\n"));
}

TEST_F(FileLogTest, AbsentFolderWritesNothingUntilItIsCreated) {
  diag::WriteLogLine("lost", diag::kLogFilePath);
  EXPECT_FALSE(testing_backend::ReadFileBytes(kFile));
  EXPECT_FALSE(testing_backend::ReadFileBytes(kFolder + L"\\log.txt"));

  testing_backend::CreateFolder(kFolder);
  diag::WriteLogLine("kept", diag::kLogFilePath);
  const std::string text = Log();
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("\tkept\r\n"), std::string::npos);
}

TEST_F(FileLogTest, MessageNewlinesBecomeCrLfAsInTextMode) {
  testing_backend::CreateFolder(kFolder);
  diag::WriteLogLine("a\nb", diag::kLogFilePath);
  EXPECT_NE(Log().find("\ta\r\nb\r\n"), std::string::npos);
}

TEST_F(FileLogTest, HardLinkedLogFileIsNotWrittenThrough) {
  testing_backend::CreateFolder(kFolder);
  const std::wstring elsewhere = L"C:\\ArdenLogTarget.txt";
  testing_backend::WriteFileBytes(elsewhere, "precious");
  ASSERT_TRUE(testing_backend::CreateHardLink(kFile, elsewhere));
  diag::WriteLogLine("redirected", diag::kLogFilePath);
  EXPECT_EQ(testing_backend::ReadFileBytes(elsewhere), "precious");
  testing_backend::RemoveTree(kFile);
  testing_backend::RemoveTree(elsewhere);
}

TEST_F(FileLogTest, SymbolicLinksAreNotFollowed) {
  const std::wstring target = L"C:\\ArdenLinkTarget";
  testing_backend::RemoveTree(target);
  testing_backend::CreateFolder(target);
  testing_backend::WriteFileBytes(target + L"\\victim.txt", "precious");

  // The log file itself a link to another file.
  testing_backend::CreateFolder(kFolder);
  if (!testing_backend::CreateFileLink(kFile, target + L"\\victim.txt")) {
    testing_backend::RemoveTree(target);
    GTEST_SKIP() << "symbolic links are not available on this machine";
  }
  diag::WriteLogLine("through a file link", diag::kLogFilePath);
  EXPECT_EQ(testing_backend::ReadFileBytes(target + L"\\victim.txt"), "precious");

  // The log folder a link to another folder.
  testing_backend::RemoveTree(kFolder);
  ASSERT_TRUE(testing_backend::CreateFolderLink(kFolder, target));
  diag::WriteLogLine("through a folder link", diag::kLogFilePath);
  EXPECT_FALSE(testing_backend::ReadFileBytes(target + L"\\log.txt"));
  testing_backend::RemoveTree(kFolder);
  testing_backend::RemoveTree(target);
}

}  // namespace
