// The provisioned-port query's Like literal, built by the product's escape from hostile serial
// numbers, as Wine's WQL parser takes it: ExecQuery's own HRESULT, not only an empty answer.
// WQL takes a quote inside a string escaped with a backslash; Wine's parser does not (it ends
// the string at the quote and refuses the rest): those rows expect the refusal Wine gives, and
// docs/windows-contracts.md records the difference. No row is ever read as a condition.
#include <gtest/gtest.h>

#include <string>

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "tests/support/CaseName.h"
#include "tests/wine/WineWmiSession.h"

namespace {

constexpr std::int32_t kWbemEInvalidQuery = static_cast<std::int32_t>(0x80041017);

struct SerialCase {
  const char* what;
  std::wstring serial;
  std::int32_t underWine;  // ExecQuery's result under Wine
};

class WqlEscapeWine : public ::testing::TestWithParam<SerialCase>, protected WineWmiSession {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  // ExecQuery's result for the provisioned-port query's condition on `literal` (already
  // escaped, or not), over `className`'s `property`, as the product runs it.
  std::int32_t Run(const std::wstring& className, const std::wstring& property, const std::wstring& literal) {
    const std::wstring query =
        L"Select * From " + className + L" Where " + property + L" Like '%" + literal + L"%'";
    std::unique_ptr<platform::WbemEnumerator> rows;
    return request.printingServices->ExecQuery(L"WQL", query, platform::kWbemFlagReturnImmediately, rows);
  }
};

TEST_P(WqlEscapeWine, TheEscapedLiteralIsAValidQuery) {
  const std::wstring literal = EscapeWqlLikeText(PortSearchKey(GetParam().serial));
  // The product's query, and the same condition over a class Wine has (without rows). Wine
  // takes a query of a class it lacks (Win32_TCPIPPrinterPort) as it takes any other.
  EXPECT_EQ(Run(L"Win32_TCPIPPrinterPort", L"HostAddress", literal), GetParam().underWine);
  EXPECT_EQ(Run(L"Win32_Printer", L"PortName", literal), GetParam().underWine);
}

INSTANTIATE_TEST_SUITE_P(
    HostileSerials, WqlEscapeWine,
    ::testing::Values(SerialCase{"Backslash", L"back\\slash", 0}, SerialCase{"TrailingBackslash", L"SERIAL\\", 0},
                      SerialCase{"Percent", L"100%", 0}, SerialCase{"Underscore", L"under_score", 0},
                      SerialCase{"Brackets", L"[A-Z]]", 0}, SerialCase{"DoubleQuote", L"say \"hi\"", 0},
                      SerialCase{"NonAscii", L"\u03a9MEGA\u00e9", 0},
                      SerialCase{"HardwareIdPrefixed", L"USB\\VID_7C4E&PID_0300\\ABC%_[", 0},
                      SerialCase{"Empty", L"", 0},
                      // Wine differs: the escaped quote is refused.
                      SerialCase{"Quote", L"O'BRIEN", kWbemEInvalidQuery},
                      SerialCase{"QuoteThenCondition", L"x' Or Name Like '%", kWbemEInvalidQuery},
                      SerialCase{"EscapedQuoteLookalike", L"\\'", kWbemEInvalidQuery}),
    NameByWhat());

TEST_F(WqlEscapeWine, AnUnescapedQuoteIsRefusedSoTheResultAboveMeansParsed) {
  EXPECT_EQ(Run(L"Win32_Printer", L"PortName", L"O'BRIEN"), kWbemEInvalidQuery);
  EXPECT_EQ(Run(L"Win32_TCPIPPrinterPort", L"HostAddress", L"O'BRIEN"), kWbemEInvalidQuery);
}

}  // namespace
