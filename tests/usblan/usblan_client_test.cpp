// The USB-LAN client against the simulated driver's byte records: the map it builds, the
// requests it sends, the resets and their simulated wait, and its trace and log lines.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "platform/sim/tokens.h"
#include "platform/sim/usblan_driver.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

// The host address is 169.254.0.(number + 1), so adapter 0 gets 169.254.0.1. The number also
// decides which mask bit stands for the adapter, as the tests below show through the order of
// requests.
sim::UsbLanAdapter Adapter(std::uint32_t number, std::wstring serial, std::array<std::uint8_t, 4> address) {
  sim::UsbLanAdapter a;
  a.number = number;
  a.serial = std::move(serial);
  a.deviceAddress = address;
  a.hostAddress = {169, 254, 0, static_cast<std::uint8_t>(number + 1)};
  return a;
}

// Each test starts with an existing log folder, a token without privileges and a running trace.
// Tests then set up the driver, run a lookup and compare the map, the requests, the trace and the
// log.
class UsbLanClientTest : public SimTest {
 protected:
  UsbLanClientTest() {
    fs().CreateFolder(kLogFolder);
    // EachClientEnablesThePrivileges relies on this: with the token emptied first, the one
    // privilege it adds is at index 0.
    machine.Get<sim::ProcessToken>().Clear();
    StartTrace();
  }
  sim::UsbLanDriver& driver() { return sim::UsbLanDriver::Of(machine); }
  // The client's own file-log lines (the privilege helper's are left out).
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    // A log that was never written reads as empty text, so the result is an empty list and not a
    // failure.
    const std::string text = fs().ReadTextFile(kLogFolder + L"\\log.txt").value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      // On a last line without CRLF, end is npos; the count is then huge and substr stops at the
      // end of the text.
      const std::string line = text.substr(start, end - start);
      // The message is what follows the last tab. With no tab, rfind gives npos, npos + 1 is 0,
      // and the whole line is kept.
      const std::string message = line.substr(line.rfind('\t') + 1);
      if (!message.starts_with("ElevatePermissions")) out.push_back(message);
      start = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
  }
  std::vector<std::string> UsbLanKeys() {
    std::vector<std::string> out;
    for (auto& k : TraceKeys())
      if (k.starts_with("UsbLan ")) out.push_back(k);
    return out;
  }
  // Only the first event of that number is read. An event that never came and one without
  // arguments both give an empty list, so a test must expect at least one argument to prove the
  // event.
  std::vector<std::string> Args(std::uint16_t number) {
    auto events = EventsOf(TraceGroup::UsbLan, number);
    return events.empty() ? std::vector<std::string>{} : events[0].arguments;
  }
  // Adapters the information request was sent for, in order.
  std::vector<std::uint32_t> InfoRequests() {
    std::vector<std::uint32_t> out;
    for (auto& r : driver().Requests())
      if (r.code == sim::kIoctlUsbLanDeviceInfo) out.push_back(r.adapter);
    return out;
  }
  // The client is gone before this returns, so a handle count taken afterwards also covers what
  // its destructor closes, and a second call can only build on the driver's state.
  bool Lookup(SerialAddressMap& map) {
    UsbLanClient client;
    return client.GetUSBIPAddress(map);
  }
};

TEST_F(UsbLanClientTest, AddressAndLogFieldsOfOneAdapter) {
  driver().AddAdapter(Adapter(0, L"VLX22-0001", {192, 168, 1, 10}));
  // The stale entry must be gone afterwards: a lookup replaces the map's content and does not add
  // to it.
  SerialAddressMap map{{L"stale", L"1.2.3.4"}};

  EXPECT_TRUE(Lookup(map));

  EXPECT_EQ(map, (SerialAddressMap{{L"VLX22-0001", L"192.168.1.10"}}));
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{
                "GetUSBIPAddress: IOCTL_USBLAN_DEVICES_ACTIVE: activeDevices: 1 mask: 1 br: 8",
                "GetUSBIPAddress: IOCTL_USBLAN_DEVICE_INFO:[0] idVendor: 7c4e idProduct:  300 devIP:  a01a8c0 "
                "hostIp:  100fea9",
                "GetUSBIPAddress: InetNtopW(): iSerialNumber: VLX22-0001 IPAddress: 192.168.1.10"}));
  EXPECT_EQ(UsbLanKeys(), (std::vector<std::string>{"UsbLan 15", "UsbLan 17", "UsbLan 18", "UsbLan 19", "UsbLan 20",
                                                    "UsbLan 22"}));
  EXPECT_EQ(Args(17), std::vector<std::string>{"Arden"});
  EXPECT_EQ(Args(19), std::vector<std::string>{"VLX22-0001"});
  EXPECT_EQ(Args(20), (std::vector<std::string>{"0", "7c4e", "300", "a01a8c0", "100fea9"}));
  EXPECT_EQ(Args(22), std::vector<std::string>{"192.168.1.10"});
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(UsbLanClientTest, MaskZeroSendsNoInformationRequest) {
  // Count and mask disagree on purpose: two devices are reported, yet without a mask bit none is
  // asked about.
  driver().activeDevices = 2;
  driver().mask = 0;
  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(InfoRequests().empty());
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{"GetUSBIPAddress: IOCTL_USBLAN_DEVICES_ACTIVE: activeDevices: 2 mask: 0 br: 8"});
}

TEST_F(UsbLanClientTest, OnlyTheMasksLowSixteenBitsCountNotActiveDevices) {
  driver().AddAdapter(Adapter(2, L"A", {10, 0, 0, 2}));
  // Adapter 16 exists and would answer, so its absence from the requests comes from the mask's cut
  // and not from a missing device.
  driver().AddAdapter(Adapter(16, L"B", {10, 0, 0, 16}));
  driver().activeDevices = 9;
  // The low half 0x0004 has only bit 2 set, which selects adapter 2. Bit 16 is set too but lies
  // above the sixteen bits that count.
  driver().mask = 0xFFFF0004u;
  SerialAddressMap map;
  EXPECT_TRUE(Lookup(map));
  EXPECT_EQ(InfoRequests(), std::vector<std::uint32_t>{2});
  EXPECT_EQ(map, (SerialAddressMap{{L"A", L"10.0.0.2"}}));
}

TEST_F(UsbLanClientTest, AdapterWithoutAddressIsResetLeftOutAndFoundByTheNextLookup) {
  auto pending = Adapter(3, L"LATE", {169, 254, 7, 7});
  // One reset is enough to give this adapter its address, but the lookup that sends the reset does
  // not ask again; only the next lookup sees it.
  pending.resetsBeforeAddress = 1;
  driver().AddAdapter(pending);
  const auto start = machine.clock().NowMs();

  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  EXPECT_TRUE(map.empty());
  // The wait runs on the simulated clock, so the ten seconds cost the test no real time.
  EXPECT_EQ(machine.clock().NowMs() - start, 10000u);
  EXPECT_EQ(Args(12), std::vector<std::string>{"3"});
  const auto lines = LogMessages();
  // An assertion that ends the test here keeps the indexing below from reading past a shorter
  // list.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "GetUSBIPAddress: Call ResetAdapterUsingIOCTL for deviceInfo.adapterNumber[3]");
  EXPECT_EQ(lines[3], "ResetAdapterUsingIOCTL: DeviceIoControl success adapterNumber: 3");

  EXPECT_TRUE(Lookup(map));
  EXPECT_EQ(map, (SerialAddressMap{{L"LATE", L"169.254.7.7"}}));
  EXPECT_EQ(machine.clock().NowMs() - start, 10000u);  // no second reset, no second wait
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(UsbLanClientTest, AFailedResetCostsNoWaitAndChangesNothingElse) {
  auto broken = Adapter(2, L"X", {0, 0, 0, 0});
  // The all-zero address triggers the reset, and error 31 makes it fail. The lookup must then go
  // on to adapter 7 without the ten-second wait.
  broken.resetError = 31;
  driver().AddAdapter(broken);
  driver().AddAdapter(Adapter(7, L"Y", {10, 1, 1, 7}));
  const auto start = machine.clock().NowMs();
  SerialAddressMap map;
  EXPECT_TRUE(Lookup(map));
  EXPECT_EQ(map, (SerialAddressMap{{L"Y", L"10.1.1.7"}}));
  EXPECT_EQ(machine.clock().NowMs(), start);
  EXPECT_EQ(Args(11), (std::vector<std::string>{"2", "\\\\.\\UsbLan", "31"}));
  // The line is searched for and not taken by position, because adapter 7's lines come after it.
  const auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ResetAdapterUsingIOCTL: DeviceIoControl failed \\\\.\\UsbLan: 31 adapterNumber: 2"),
            lines.end());
}

TEST_F(UsbLanClientTest, ResetThatCannotOpenTheDriverIsTracedAndLogged) {
  driver().AddAdapter(Adapter(4, L"X", {0, 0, 0, 0}));
  // Skipping one call lets the lookup's own open succeed; the error then falls on the second open,
  // which the reset makes for itself.
  machine.faults().Inject("CreateFileA", {.error = 5, .skip = 1});
  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  EXPECT_EQ(Args(10), (std::vector<std::string>{"4", "\\\\.\\UsbLan", "5"}));
  EXPECT_EQ(LogMessages().back(), "ResetAdapterUsingIOCTL: CreateFile failed adapterNumber: 4 \\\\.\\UsbLan: 5");
}

TEST_F(UsbLanClientTest, TwoAdaptersWithOneSerialKeepTheLowerAdaptersAddress) {
  // The higher number is added first, so the expected order 1, 4 shows that adapters are asked by
  // ascending number and not in the order they were added. The first address stored for a serial
  // stays.
  driver().AddAdapter(Adapter(4, L"SAME", {10, 0, 0, 4}));
  driver().AddAdapter(Adapter(1, L"SAME", {10, 0, 0, 1}));
  SerialAddressMap map;
  EXPECT_TRUE(Lookup(map));
  EXPECT_EQ(InfoRequests(), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(map, (SerialAddressMap{{L"SAME", L"10.0.0.1"}}));
}

// A failed information request ends the whole lookup, unlike a failed reset or conversion, which
// costs only the one adapter. The result is false although five addresses were already read.
TEST_F(UsbLanClientTest, AFailureOfAdapterFiveAfterZeroToFourIsFalse) {
  for (std::uint32_t n = 0; n < 5; ++n)
    driver().AddAdapter(Adapter(n, L"S" + std::to_wstring(n), {10, 0, 0, static_cast<std::uint8_t>(n + 1)}));
  auto failing = Adapter(5, L"S5", {10, 0, 0, 6});
  failing.infoError = 31;
  driver().AddAdapter(failing);
  // Adapter 6 would answer; that it is never asked shows the loop stops at the failure.
  driver().AddAdapter(Adapter(6, L"S6", {10, 0, 0, 7}));

  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  EXPECT_EQ(InfoRequests(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  // The trace gives the error in decimal and the log in hexadecimal: 31 is 1f.
  EXPECT_EQ(Args(16), std::vector<std::string>{"31"});
  EXPECT_EQ(LogMessages().back(), "GetUSBIPAddress: DeviceIoControl failed 1f");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(UsbLanClientTest, ActiveAdapterQueryFailureIsFalse) {
  driver().AddAdapter(Adapter(0, L"A", {10, 0, 0, 1}));
  // 1167 is 0x48f, the form the log line below shows.
  driver().activeError = 1167;
  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  EXPECT_EQ(Args(14), std::vector<std::string>{"1167"});
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"GetUSBIPAddress: DeviceIoControl failed 48f"});
  EXPECT_TRUE(InfoRequests().empty());
}

TEST_F(UsbLanClientTest, AbsentDriverIsOneEventAndOneLogLine) {
  driver().present = false;
  SerialAddressMap map;
  EXPECT_FALSE(Lookup(map));
  // Comparing the full list of keys also proves that no later step was reached once the open
  // failed.
  EXPECT_EQ(UsbLanKeys(), std::vector<std::string>{"UsbLan 13"});
  EXPECT_EQ(Args(13), (std::vector<std::string>{"\\\\.\\UsbLan", "2"}));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"GetUSBIPAddress: CreateFile failed \\\\.\\UsbLan: 2"});
}

TEST_F(UsbLanClientTest, NoSerialStringOrUnconvertibleAddressSkipsOnlyThatAdapter) {
  auto noSerial = Adapter(0, L"HIDDEN", {10, 0, 0, 1});
  noSerial.serialIndex = 0;
  driver().AddAdapter(noSerial);
  driver().AddAdapter(Adapter(1, L"BAD", {10, 0, 0, 2}));
  driver().AddAdapter(Adapter(2, L"GOOD", {10, 0, 0, 3}));
  // The fault fires once and must hit adapter 1. Adapter 0 is dropped before its address is
  // converted; had it used up the fault, BAD would appear in the map.
  machine.faults().Inject("InetNtopW", {.error = 10022, .times = 1});

  SerialAddressMap map;
  EXPECT_TRUE(Lookup(map));
  EXPECT_EQ(map, (SerialAddressMap{{L"GOOD", L"10.0.0.3"}}));
  EXPECT_EQ(Args(21), std::vector<std::string>{"10022"});
  const auto lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetUSBIPAddress: InetNtopW(): 10022"), lines.end());
}

TEST_F(UsbLanClientTest, TextsAreReadWithinTheirFieldsWhateverTheDriverReturns) {
  // A serial filling all 256 units with no terminator, followed by bytes that are not text;
  // and a byte count far beyond the record.
  auto full = Adapter(0, std::wstring(300, L'Z'), {10, 0, 0, 1});
  auto bytes = sim::UsbLanDriver::DeviceInfoRecord(full, true);
  // With no zero unit after the serial, a reader that searched for a terminator would run on into
  // these bytes and the key would not be exactly 256 units long.
  std::fill(bytes.begin() + 1562, bytes.end(), 0x41);
  bytes.resize(4000, 0x42);
  full.rawInfo = bytes;
  full.infoBytesReturned = 0xFFFFFFFFu;
  driver().AddAdapter(full);
  // A short answer: the rest of the zero-filled record stays zero (no serial index).
  auto shortAnswer = Adapter(1, L"SHORT", {10, 0, 0, 2});
  auto shortBytes = sim::UsbLanDriver::DeviceInfoRecord(shortAnswer, true);
  // With its serial index cut off, this adapter is left out just like the one without a serial
  // string in the test above.
  shortBytes.resize(20);
  shortAnswer.rawInfo = shortBytes;
  driver().AddAdapter(shortAnswer);

  SerialAddressMap map;
  EXPECT_TRUE(Lookup(map));
  // The 300 units given are cut to the field's 256, and the oversized byte count changes nothing.
  EXPECT_EQ(map, (SerialAddressMap{{std::wstring(256, L'Z'), L"10.0.0.1"}}));
}

TEST_F(UsbLanClientTest, SerialLookupIsExactAndCaseSensitive) {
  driver().AddAdapter(Adapter(0, L"VLX22ab", {10, 0, 0, 1}));
  driver().AddAdapter(Adapter(1, L"VLX22AB", {10, 0, 0, 2}));
  driver().AddAdapter(Adapter(2, L"Q", {10, 0, 0, 3}));
  // Old text in the output shows whether each call sets it: a match overwrites it, and a failure
  // empties it.
  std::wstring ip = L"left over";
  EXPECT_TRUE(GetUSBIPAddressForSerial(L"VLX22AB", ip));
  EXPECT_EQ(ip, L"10.0.0.2");
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"vlx22ab", ip));
  EXPECT_EQ(ip, L"");
  // A prefix of two known serials is not a match.
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"VLX22", ip));
  driver().present = false;
  ip = L"left over";
  // Q was found by the driver until now, so this failure comes from the absent driver, and the
  // output is emptied on that path too.
  EXPECT_FALSE(GetUSBIPAddressForSerial(L"Q", ip));
  EXPECT_EQ(ip, L"");
}

TEST_F(UsbLanClientTest, EachClientEnablesThePrivileges) {
  machine.Get<sim::ProcessToken>().Add(L"SeLoadDriverPrivilege");
  // Constructing the client is enough; no lookup is needed to enable the privileges.
  UsbLanClient client;
  EXPECT_TRUE(machine.Get<sim::ProcessToken>().Privileges()[0].attributes & platform::kSePrivilegeEnabled);
  EXPECT_EQ(machine.Get<sim::ProcessToken>().adjustments, 1);
}

// Where wchar_t has 32 bits, U+1F600 is one element and a plain comparison would put it last. The
// map's order must compare the surrogate 0xD83D instead, giving 0x42, 0x61, 0xD83D, 0xFF21.
TEST(Utf16OrdinalOrder, SerialsSortByUtf16CodeUnits) {
  // U+FF21 (one unit 0xFF21) sorts after U+1F600 (surrogates 0xD83D 0xDE00) in UTF-16 order,
  // although its code point is smaller.
  SerialAddressMap map{{L"\xFF21", L"a"}, {L"\U0001F600", L"b"}, {L"B", L"c"}, {L"a", L"d"}};
  std::vector<std::wstring> keys;
  for (auto& [k, v] : map) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"B", L"a", L"\U0001F600", L"\xFF21"}));
}

}  // namespace
