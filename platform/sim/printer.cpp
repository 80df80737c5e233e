// OpenPrinterW / GetPrinterW / ClosePrinter on the simulated spooler.
#include "platform/printer.h"

#include "platform/last_error.h"
#include "platform/sim/latencies.h"
#include "platform/sim/seam_text.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"

namespace {

// Holds the queue's name rather than a pointer to it, so each GetPrinter looks the queue up again
// and reports its present state, or an invalid name if it is no longer found.
struct PrinterHandle : sim::KernelObject {
  std::wstring queue;
};

// What PRINTER_INFO_2 with its strings takes in bytes.
std::uint32_t Level2Size(const platform::PrinterInfo2& info) {
  // Two bytes per character plus a terminator, so an empty string still takes 2. Names of 1, 6 and
  // 1 characters give 136 + 4 + 14 + 4 = 158.
  const auto text = [](const std::wstring& s) { return static_cast<std::uint32_t>((s.size() + 1) * 2); };
  return 136 + text(info.printerName) + text(info.portName) + text(info.driverName);
}

}  // namespace

namespace platform {

bool OpenPrinter(const std::wstring& nameArgument, Handle& printer) {
  sim::Spend(sim::Current().Get<sim::Latencies>().spoolerCall);
  const std::wstring name = sim::AsPassed(nameArgument);
  if (sim::InjectedFault("OpenPrinterW", name)) return false;
  {
    auto& spooler = sim::Current().Get<sim::Spooler>();
    std::lock_guard lock(spooler.mutex);
    sim::SimQueue* queue = spooler.FindQueueLocked(name);
    if (!queue) {
      SetLastError(kErrorInvalidPrinterName);
      return false;
    }
    // A later open leaves the recorded time alone. The queue pointer is used only while the
    // spooler's lock is held.
    if (!queue->firstOpenedMs) queue->firstOpenedMs = sim::Current().clock().NowMs();
  }
  auto object = std::make_shared<PrinterHandle>();
  object->queue = name;
  printer = sim::Current().handles().Insert(object);
  return true;
}

bool GetPrinter(Handle printer, std::uint32_t level, PrinterInfo2* info, std::uint32_t bufferSize,
                std::uint32_t& needed) {
  sim::Spend(sim::Current().Get<sim::Latencies>().spoolerCall);
  if (sim::InjectedFault("GetPrinterW")) return false;
  auto object = sim::Current().handles().Get<PrinterHandle>(printer);
  if (!object) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (level != 2) {
    SetLastError(kErrorInvalidParameter);  // only level 2 is simulated
    return false;
  }
  auto queue = sim::Current().Get<sim::Spooler>().Queue(object->queue);
  if (!queue) {
    SetLastError(kErrorInvalidPrinterName);
    return false;
  }
  PrinterInfo2 found{queue->name, queue->portName, queue->driverName, queue->attributes};
  // Set before the buffer is judged, so a caller can ask with no buffer, read the size and call
  // again. The size is worked out anew on each call, so a queue whose strings have grown in
  // between can fail the second call as well. The failures above leave needed untouched.
  needed = Level2Size(found);
  if (!info || bufferSize < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  *info = std::move(found);
  return true;
}

bool ClosePrinter(Handle printer) {
  sim::Spend(sim::Current().Get<sim::Latencies>().spoolerCall);
  if (sim::InjectedFault("ClosePrinter")) return false;
  // The typed lookup comes first so that a handle to another kind of object is refused instead of
  // being closed.
  if (!sim::Current().handles().Get<PrinterHandle>(printer) || !sim::Current().handles().Close(printer)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace platform
