// EnumPrintersW on the simulated spooler.
#include "platform/printer_enum.h"

#include <new>

#include "platform/last_error.h"
#include "platform/sim/contracts.h"
#include "platform/sim/latencies.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"

namespace platform {

namespace {
constexpr std::uint32_t kErrorInvalidLevel = 124;
}  // namespace

bool EnumPrinters2(std::uint32_t flags, std::uint32_t bufferSize, std::vector<PrinterInfo2>& printers,
                   std::uint32_t& needed, std::uint32_t& returned) {
  sim::Spend(sim::Current().Get<sim::Latencies>().spoolerCall);
  printers.clear();
  needed = 0;
  returned = 0;
  // The records buffer is allocated before the call: a failed allocation throws, as the
  // Windows build's buffer does.
  if (bufferSize > 0 && sim::InjectedFault("EnumPrintersW buffer")) throw std::bad_alloc();
  if (sim::InjectedFault("EnumPrintersW")) return false;
  // Every enumeration here is at level 2 (PRINTER_INFO_2).
  if (flags & kPrinterEnumNetwork) {
    sim::ViolateContract("EnumPrinters: PRINTER_ENUM_NETWORK is valid only if Level is 1",
                         "PRINTER_ENUM_NETWORK passed at level 2");
    SetLastError(kErrorInvalidLevel);
    return false;
  }
  // sizeof(PRINTER_INFO_2) on x64, and each string with its terminator.
  const auto text = [](const std::wstring& s) { return static_cast<std::uint32_t>((s.size() + 1) * 2); };
  std::vector<PrinterInfo2> all;
  if (flags & (kPrinterEnumLocal | kPrinterEnumConnections)) {
    auto& spooler = sim::Current().Get<sim::Spooler>();
    std::lock_guard lock(spooler.mutex);
    for (const auto& q : spooler.queues) {
      all.push_back({q.name, q.portName, q.driverName, q.attributes});
      needed += 136 + text(q.name) + text(q.portName) + (q.driverName.empty() ? 0 : text(q.driverName));
    }
  }
  if (bufferSize < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  printers = std::move(all);
  returned = static_cast<std::uint32_t>(printers.size());
  return true;
}

}  // namespace platform
