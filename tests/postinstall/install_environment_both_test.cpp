// The install environment through the simulated calls and, in the Wine suite, the real folder
// lookups, spooler directory and RtlGetVersion.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/InstallEnvironment.h"
#include "platform/text.h"
#include "tests/support/Backend.h"

namespace {

TEST(InstallEnvironmentBoth, GathersFoldersAndOneVersionFlag) {
  testing_backend::Scope scope;
  postinstall::InstallEnvironment env;
  EXPECT_FALSE(env.workingFolder().empty());
  EXPECT_TRUE(platform::EqualsIgnoreCase(env.fontsFolder().substr(env.fontsFolder().size() - 6), L"\\Fonts"))
      << platform::ToUtf8(env.fontsFolder());
  EXPECT_TRUE(env.driverFolder().ends_with(L"\\3")) << platform::ToUtf8(env.driverFolder());
  EXPECT_GT(env.driverFolder().size(), 3u);
  EXPECT_FALSE(env.systemFolder().empty());
  EXPECT_FALSE(env.commonAppDataFolder().empty());
  EXPECT_EQ(env.isWindows7() + env.isWindows8() + env.isWindows10(), 1);
  const platform::OsVersionInfoEx os = postinstall::GetOsVersion();
  EXPECT_EQ(os.size, 284u);
  EXPECT_GE(os.majorVersion, 6u);
  EXPECT_EQ(env.isWindows10(), os.majorVersion == 10 && os.minorVersion == 0);
}

}  // namespace
