// EnumPrinterDriversW on the simulated spooler.
#include "platform/printer_drivers.h"

#include <mutex>

#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"

namespace platform {

// The list is cleared before the fault check, so a failed call leaves it empty rather than holding
// old names. The spooler's lock keeps the driver list steady while it is copied.
bool EnumPrinterDriverNames(std::vector<std::wstring>& names) {
  names.clear();
  if (sim::InjectedFault("EnumPrinterDriversW")) return false;
  auto& spooler = sim::Current().Get<sim::Spooler>();
  std::lock_guard lock(spooler.mutex);
  for (const auto& d : spooler.drivers) names.push_back(d.name);
  return true;
}

}  // namespace platform
