// A text with a NUL inside reaches a Windows call only up to the NUL, as an LPCWSTR does: on
// the simulated machine and, in the Wine suite, through the real calls.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/unique_handle.h"
#include "tests/support/Backend.h"

namespace {

const std::wstring kFolder = L"C:\\ArdenSeamText";
const std::wstring kFile = kFolder + L"\\named.txt";

std::wstring WithTail(const std::wstring& text, const std::wstring& tail) { return text + L'\0' + tail; }

TEST(SeamTextBoth, PathWithNulOpensTheFileNamedByItsPrefix) {
  testing_backend::Scope scope;
  testing_backend::RemoveTree(kFolder);
  testing_backend::CreateFolder(kFolder);
  testing_backend::WriteFileBytes(kFile, "prefix");
  const std::wstring path = WithTail(kFile, L".missing\\x.exe");
  ASSERT_EQ(path.size(), kFile.size() + 15);

  EXPECT_NE(platform::GetFileAttributes(path), platform::kInvalidFileAttributes);
  platform::UniqueHandle file(platform::CreateFile(path, platform::kGenericRead, platform::kFileShareRead,
                                                   platform::kOpenExisting, platform::kFileAttributeNormal));
  ASSERT_TRUE(platform::IsValidHandle(file.get()));
  std::uint8_t buffer[16] = {};
  std::uint32_t read = 0;
  ASSERT_TRUE(platform::ReadFile(file.get(), buffer, &read));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), read), "prefix");
  file.reset();

  // A folder made through a cut name is the prefix's folder.
  EXPECT_TRUE(platform::CreateDirectory(WithTail(kFolder + L"\\made", L"\\deeper")));
  EXPECT_NE(platform::GetFileAttributes(kFolder + L"\\made"), platform::kInvalidFileAttributes);
  EXPECT_TRUE(platform::DeleteFile(WithTail(kFile, L"ignored")));
  EXPECT_EQ(platform::GetFileAttributes(kFile), platform::kInvalidFileAttributes);
  testing_backend::RemoveTree(kFolder);
}

}  // namespace
