// Recognising the printer's interface paths and taking the serial number out of them.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "platform/text.h"
#include "tests/support/SimTest.h"

namespace {

struct PathCase {
  const char* name;
  std::wstring path;
  bool printer;
  // What the parser must leave in the caller's string; a rejected path must leave it empty.
  std::wstring serial;
  // Every event the parse may trace, in order: an extra one fails the case as a missing one does.
  std::vector<std::string> trace;
};

class InterfacePathTest : public SimTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(InterfacePathTest, ParsesAsTheDeviceListExpects) {
  const auto& c = GetParam();
  StartTrace();
  // Starts non-empty, so a parse that left the output untouched would fail the cases expecting an
  // empty serial.
  std::wstring serial = L"stale";
  EXPECT_EQ(ParsePrinterInterfacePath(c.path, serial), c.printer);
  EXPECT_EQ(serial, c.serial);
  EXPECT_EQ(TraceKeys(), c.trace);
  // An empty path traces only Device 12; without a Device 10 event, at(0) would throw.
  if (!c.path.empty()) {
    EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 10).at(0).text,
              "ParsePrinterInterfacePath: interface path " + platform::ToUtf8(c.path));
  }
}

const std::vector<std::string> kSeen = {"Device 10"};
const std::vector<std::string> kRejected = {"Device 10", "Device 11"};

// The serial runs from the "#" after the identity to the next "#{", or to the end without one:
// "SER#X" keeps its lone "#". "##{" yields an empty serial yet still a printer, so only the return
// value tells a rejection.
INSTANTIATE_TEST_SUITE_P(
    Paths, InterfacePathTest,
    ::testing::Values(
        PathCase{"Printer", L"\\\\?\\USB#VID_7C4E&PID_0300#A1B2C3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true,
                 L"A1B2C3", kSeen},
        PathCase{"NoClassSuffix", L"\\\\?\\USB#VID_7C4E&PID_0300#SER#X", true, L"SER#X", kSeen},
        // A "#{" before the identity does not cut the serial number short.
        PathCase{"BraceBeforeIdentity", L"\\\\?\\X#{1}#VID_7C4E&PID_0300#S9", true, L"S9", kSeen},
        PathCase{"EmptySerial", L"\\\\?\\USB#VID_7C4E&PID_0300##{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true, L"",
                 kSeen},
        PathCase{"LowerCase", L"\\\\?\\usb#vid_7c4e&pid_0300#A1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false, L"",
                 kRejected},
        PathCase{"OtherProduct", L"\\\\?\\USB#VID_7C4E&PID_0301#A1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false,
                 L"", kRejected},
        PathCase{"Empty", L"", false, L"", {"Device 12"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
