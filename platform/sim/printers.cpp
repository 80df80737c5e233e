// EnumPrintersW, OpenPrinterW and ClosePrinter on the simulated spooler.
#include "platform/printers.h"

#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"

namespace sim {
namespace {
// What an open printer handle refers to: the name alone, with no hold on the queue itself.
struct PrinterObject : KernelObject {
  std::wstring name;
};
// sizeof(PRINTER_INFO_2) on x64, and each string with its terminator, as the spooler counts.
constexpr std::uint32_t kPrinterInfo2Size = 136;
std::uint32_t StringBytes(const std::wstring& s) { return static_cast<std::uint32_t>((s.size() + 1) * 2); }
}  // namespace
}  // namespace sim

namespace platform {

// Callers can pass size 0 to learn the size and then call again with that much. The result is
// gathered in a separate list, so on failure printers stays empty and returned stays 0 while
// needed tells the size.
bool EnumPrinters2(std::uint32_t flags, std::uint32_t bufferSize, std::vector<PrinterInfo2>& printers,
                   std::uint32_t& needed, std::uint32_t& returned) {
  printers.clear();
  needed = 0;
  returned = 0;
  if (sim::InjectedFault("EnumPrintersW")) return false;
  std::vector<PrinterInfo2> all;
  // Either flag selects the same queues, and both together list them once. With neither, needed
  // stays 0 and the call succeeds with no printers.
  if (flags & (kPrinterEnumLocal | kPrinterEnumConnections)) {
    auto& spooler = sim::Current().Get<sim::Spooler>();
    std::lock_guard lock(spooler.mutex);
    for (const auto& q : spooler.queues) {
      PrinterInfo2 info;
      info.printerName = q.name;
      info.portName = q.portName;
      if (!q.driverName.empty()) info.driverName = q.driverName;
      info.attributes = q.attributes;
      // A queue without a driver name adds nothing for it, not even a terminator: a name of 1 and
      // a port of 6 characters need 136 + 4 + 14 = 154 bytes.
      needed += sim::kPrinterInfo2Size + sim::StringBytes(q.name) + sim::StringBytes(q.portName) +
                (q.driverName.empty() ? 0 : sim::StringBytes(q.driverName));
      all.push_back(std::move(info));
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

bool OpenPrinter(const std::wstring& name, Handle& printer) {
  // Cleared first, so the caller holds a null handle after any failure below.
  printer = nullptr;
  if (sim::InjectedFault("OpenPrinterW", name)) return false;
  if (!sim::Current().Get<sim::Spooler>().Queue(name)) {
    SetLastError(kErrorInvalidPrinterName);
    return false;
  }
  auto object = std::make_shared<sim::PrinterObject>();
  object->name = name;
  printer = sim::Current().handles().Insert(object);
  return true;
}

bool ClosePrinter(Handle printer) {
  if (!sim::Current().handles().Get<sim::PrinterObject>(printer) || !sim::Current().handles().Close(printer)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace platform
