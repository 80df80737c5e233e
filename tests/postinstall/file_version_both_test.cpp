// The product-version read against a resource-compiler-made library: the simulated machine's
// copy of its resource bytes, and in the Wine suite the real DLL through the real calls.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"
#include "tests/support/Backend.h"

namespace {

using postinstall::FileVersion;
using postinstall::ReadFileProductVersion;

TEST(FileVersionBoth, ProductVersionWithoutRevisionReadsItsThreeNumbers) {
  testing_backend::Scope scope;
  FileVersion v;
  v.major = 99;
  EXPECT_EQ(ReadFileProductVersion(testing_backend::VersionedLibrary(), v), 0);
  EXPECT_EQ((std::vector<int>{v.major, v.minor, v.build}), (std::vector<int>{8, 7, 1}));
}

TEST(FileVersionBoth, LibraryWithoutVersionResourceReadsZero) {
  testing_backend::Scope scope;
  FileVersion v;
  v.major = 99;
  v.build = 3;
  EXPECT_EQ(ReadFileProductVersion(testing_backend::LibraryWithoutVersion(), v), 1);
  EXPECT_EQ((std::vector<int>{v.major, v.minor, v.build}), (std::vector<int>{0, 0, 0}));
}

TEST(FileVersionBoth, MissingLibraryReadsZero) {
  testing_backend::Scope scope;
  FileVersion v;
  EXPECT_EQ(ReadFileProductVersion(L"C:\\NoSuchFolder\\vlx22mon.dll", v), 1);
  EXPECT_EQ((std::vector<int>{v.major, v.minor, v.build}), (std::vector<int>{0, 0, 0}));
}

}  // namespace
