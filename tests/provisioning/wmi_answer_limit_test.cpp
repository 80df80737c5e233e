// A WMI query that never answers (a stuck provider) holds a pass only up to the answer limit,
// and no answer is never read as "no row".
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/time.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

class WmiAnswerLimitTest : public ProvisioningTest {
 protected:
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
  }
};

TEST_F(WmiAnswerLimitTest, AQueryThatNeverAnswersFailsAfterTheLimit) {
  wmi().unansweredQueries.push_back(L"Win32_TCPIPPrinterPort");
  const std::uint64_t start = platform::GetTickCount64();
  std::int32_t error = platform::kSOk;
  std::vector<std::unique_ptr<platform::WbemClassObject>> rows;
  EXPECT_FALSE(QueryAllRows(printing(), L"Select * From Win32_TCPIPPrinterPort", rows, error));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(platform::GetTickCount64() - start, kWmiAnswerLimitMs);
  EXPECT_EQ(static_cast<std::uint32_t>(error), 0x800705B4u);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
}

TEST_F(WmiAnswerLimitTest, AProvisionedCheckThatGetsNoAnswerIsUnknownNotNo) {
  wmi().unansweredQueries.push_back(L"Win32_TCPIPPrinterPort");
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL1"), Provisioned::Unknown);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 23).at(0).arguments[0], "800705b4");
}

}  // namespace
