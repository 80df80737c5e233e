// PathStripPathW and PathRemoveExtensionW as the file log's module name uses them, against
// the simulated machine and, in the Wine suite, the real shell functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell.h"
#include "tests/support/Backend.h"

namespace {

TEST(ShellPath, StripThenRemoveExtensionLeavesTheBareName) {
  testing_backend::Scope scope;
  struct Case {
    const wchar_t* path;
    const wchar_t* stripped;
    const wchar_t* bare;
  } cases[] = {
      {L"C:\\Program Files\\Arden\\Service.exe", L"Service.exe", L"Service"},
      {L"C:\\Services\\Arden. Card Service", L"Arden. Card Service", L"Arden. Card Service"},
      {L"C:\\Services\\arden v1.2 build.exe", L"arden v1.2 build.exe", L"arden v1.2 build"},
      {L"C:\\Services.d\\ArdenService", L"ArdenService", L"ArdenService"},
      {L"C:\\Services\\arden.service.exe", L"arden.service.exe", L"arden.service"},
      {L"Service.exe", L"Service.exe", L"Service"},
  };
  for (const auto& c : cases) {
    std::wstring name = c.path;
    platform::PathStripPath(name);
    EXPECT_EQ(name, c.stripped);
    platform::PathRemoveExtension(name);
    EXPECT_EQ(name, c.bare);
  }
}

}  // namespace
