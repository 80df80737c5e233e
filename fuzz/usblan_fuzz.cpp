// Arbitrary USB-LAN driver answers (both records, any lengths, any byte counts, failures)
// fed to GetUSBIPAddress on the simulated machine, with trace and file log switched on so
// the text conversions they do are exercised too.
//
// Input layout (FuzzedDataProvider): the active-adapter answer (0..16 bytes) and its byte
// count, then for each of the sixteen adapters: whether it exists, its information answer
// (0..2048 bytes), its byte count, and whether its reset fails.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "platform/sim/etw.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/tokens.h"
#include "platform/sim/usblan_driver.h"

namespace {

const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

sim::Machine& FuzzMachine() {
  static sim::Machine* machine = [] {
    auto* m = new sim::Machine();
    m->clock().SetRealMicrosPerSimMs(0);  // the ten-second reset waits cost nothing
    m->Get<sim::FileSystem>().CreateFolder(kLogFolder);
    m->Get<sim::ProcessToken>().Clear();
    diag::RegisterTraceProvider();
    m->Get<sim::Etw>().StartSession(0xF, 0);
    return m;
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Machine& machine = FuzzMachine();
  FuzzedDataProvider input(data, size);
  auto& driver = sim::UsbLanDriver::Of(machine);
  driver.Reset();
  driver.rawActive = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 16));
  driver.activeBytesReturned = input.ConsumeIntegral<std::uint32_t>();
  for (std::uint32_t n = 0; n < 16 && input.remaining_bytes() > 0; ++n) {
    if (!input.ConsumeBool()) continue;
    sim::UsbLanAdapter adapter;
    adapter.number = n;
    adapter.rawInfo = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 2048));
    adapter.infoBytesReturned = input.ConsumeIntegral<std::uint32_t>();
    if (input.ConsumeBool()) adapter.resetError = 31;
    driver.AddAdapter(std::move(adapter));
  }

  SerialAddressMap map;
  {
    UsbLanClient client;
    const bool found = client.GetUSBIPAddress(map);
    if (found && map.empty()) __builtin_trap();  // true only when something was added
  }

  machine.Get<sim::Etw>().ClearEvents();
  machine.Get<sim::FileSystem>().Remove(kLogFolder + L"\\log.txt");
  return 0;
}
