// The file log's timestamp field: 12-hour clock, the classic time text cut to 19 characters,
// ":" and blanks replaced by "_".
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "tests/support/SimTest.h"

namespace {

// Milliseconds since 1970 of a UTC date and time.
std::uint64_t At(int y, int mo, int d, int h, int mi, int s) {
  y -= mo <= 2;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097LL + doe - 719468;
  return static_cast<std::uint64_t>(((days * 24 + h) * 60 + mi) * 60 + s) * 1000;
}

class LogTimestampTest : public SimTest {};

TEST_F(LogTimestampTest, TwelveHourClockAndClassicText) {
  struct Case {
    std::uint64_t at;
    const char* expected;
  } cases[] = {
      {At(2025, 5, 1, 20, 16, 6), "Thu_May_01_08_16_06_PM"},
      {At(2025, 5, 2, 0, 5, 9), "Fri_May_02_12_05_09_AM"},
      {At(2025, 5, 2, 12, 30, 0), "Fri_May_02_12_30_00_PM"},
      {At(2025, 5, 2, 11, 59, 59), "Fri_May_02_11_59_59_AM"},
      {At(2025, 5, 2, 13, 0, 0), "Fri_May_02_01_00_00_PM"},
      {At(2024, 2, 29, 23, 59, 59), "Thu_Feb_29_11_59_59_PM"},
      {At(2026, 12, 31, 0, 0, 0), "Thu_Dec_31_12_00_00_AM"},
  };
  for (const auto& c : cases) {
    machine.clock().SetNowMs(c.at);
    EXPECT_EQ(diag::FormatLogTimestamp(), c.expected);
  }
}

TEST_F(LogTimestampTest, UsesTheMachinesLocalTime) {
  machine.clock().SetNowMs(At(2025, 5, 1, 23, 30, 0));
  machine.clock().timeZoneOffsetMinutes = 120;
  EXPECT_EQ(diag::FormatLogTimestamp(), "Fri_May_02_01_30_00_AM");
}

TEST_F(LogTimestampTest, FailuresGiveAnEmptyFieldAndTheirEvent) {
  StartTrace(0x1);
  machine.faults().Inject("localtime_s", {.times = 1});
  EXPECT_EQ(diag::FormatLogTimestamp(), "");
  machine.faults().Inject("asctime_s", {.times = 1});
  EXPECT_EQ(diag::FormatLogTimestamp(), "");
  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Utility 23", "Utility 24"}));

  // The line is still written, beginning with the TAB.
  fs().CreateFolder(L"C:\\ArdenPrinterDriverUSBLog");
  machine.faults().Inject("localtime_s", {.times = 1});
  diag::WriteLogLine("m", diag::kLogFilePath);
  auto text = fs().ReadTextFile(L"C:\\ArdenPrinterDriverUSBLog\\log.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 28), "\tArdenCardPrinterUSBInstall\t");
}

}  // namespace
