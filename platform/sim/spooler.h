#pragma once
// The simulated print spooler: queues, ports, installed drivers, the driver store and the
// printer-driver directory. WMI's printer classes, the spooler calls, Bidi and the simulated
// print-UI and driver-store programs all read and change this one state.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct SimQueue {
  std::wstring name;
  std::wstring portName;
  std::wstring driverName;
  std::uint32_t attributes = 0x840;  // PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI
  // When OpenPrinterW first opened it (simulated ms): from then on a user can print to it.
  std::optional<std::uint64_t> firstOpenedMs;
};

struct SimPort {
  std::wstring name;
  std::wstring hostAddress;
  std::uint32_t protocol = 1;  // raw
  std::uint32_t portNumber = 9100;
};

struct SimDriver {
  std::wstring name;
  std::wstring infPath;
};

class Spooler {
 public:
  explicit Spooler(Machine&) {}

  // All fields are guarded by mutex; facilities lock it around every read or change.
  mutable std::mutex mutex;
  std::vector<SimQueue> queues;
  std::vector<SimPort> ports;
  std::vector<SimDriver> drivers;
  std::vector<std::wstring> driverStore;  // INF paths added to the driver store
  std::wstring driverDirectory = L"C:\\Windows\\System32\\spool\\drivers\\x64";

  // Case-insensitive look-ups; call with mutex held.
  SimQueue* FindQueueLocked(const std::wstring& name);
  SimPort* FindPortLocked(const std::wstring& name);
  SimDriver* FindDriverLocked(const std::wstring& name);

  // What installing a printer driver from an INF leaves in the driver directory's version
  // folder "3": a copy of every file of the package's "AMD64" folder beside the INF, with its
  // version resource. Locks itself; call without mutex held.
  void InstallDriverFiles(const std::wstring& infPath);

  // Convenience for tests and scenarios (they lock).
  void AddQueue(SimQueue queue);
  void AddPort(SimPort port);
  void AddDriver(SimDriver driver);
  std::optional<SimQueue> Queue(const std::wstring& name) const;
  std::optional<SimPort> Port(const std::wstring& name) const;
};

}  // namespace sim
