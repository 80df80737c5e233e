// The spooler's driver list through the real EnumPrinterDriversW: the size query, the fill,
// and the names of the drivers Wine's spooler lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/printer_drivers.h"
#include "platform/text.h"

namespace {

TEST(PrinterDriversWine, TheListIsReadWithItsNames) {
  std::vector<std::wstring> names{L"left over"};
  ASSERT_TRUE(platform::EnumPrinterDriverNames(names));
  for (const auto& name : names) EXPECT_FALSE(name.empty());
  for (const auto& name : names) EXPECT_NE(name, L"left over") << platform::ToUtf8(name);
  // Read again with nothing installed in between: the same list.
  std::vector<std::wstring> again;
  ASSERT_TRUE(platform::EnumPrinterDriverNames(again));
  EXPECT_EQ(again, names);
}

}  // namespace
