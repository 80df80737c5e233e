#pragma once
// A scenario: the simulated machine's starting state, the USB-LAN adapters with the printers
// behind them, the trace session and a timeline of service and device events. The JSON form
// is documented in docs/simulator.md; ScenarioLoader.h reads it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/bidi_channel.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/faults.h"
#include "platform/sim/latencies.h"
#include "platform/sim/usblan_driver.h"

namespace simulator {

inline constexpr int kScenarioFormatVersion = 1;

struct FileEntry {
  std::wstring path;
  std::string text;                           // the file's bytes (UTF-8 as given)
  std::optional<std::wstring> productVersion;  // a version resource with this ProductVersion
};

struct LinkEntry {
  enum class Kind { File, Folder, Hard } kind = Kind::File;
  std::wstring path, target;
};

struct RegistryValueEntry {
  std::wstring name;
  bool isNumber = false;  // REG_DWORD, else REG_SZ
  std::wstring text;
  std::uint32_t number = 0;
};

struct QueueEntry {
  std::wstring name, port, driver;
  std::uint32_t attributes = 0x840;
};

struct PortEntry {
  std::wstring name, hostAddress;
  std::uint32_t portNumber = 9100;
  std::vector<RegistryValueEntry> registryValues;
};

struct DriverEntry {
  std::wstring name, inf;
};

struct FaultEntry {
  std::string call;
  sim::Fault fault;
};

struct OsVersion {
  std::uint32_t major = 10, minor = 0, build = 19045;
};

struct FolderEntry {
  std::wstring path;
  std::optional<std::wstring> shortName;  // the 8.3 name the volume gave its last component
};

struct MachineState {
  std::vector<FolderEntry> folders;
  std::vector<FileEntry> files;
  std::vector<LinkEntry> links;
  std::map<wchar_t, std::uint32_t> drives;  // besides C:, a fixed disk unless listed
  std::optional<std::wstring> currentDirectory;
  OsVersion os;
  std::optional<std::uint32_t> consoleUserSession;  // nullopt: nobody logged on at the console
  std::optional<std::wstring> settingsFile;         // the file's text; nullopt: no file
  std::vector<QueueEntry> queues;
  std::vector<PortEntry> ports;
  std::vector<DriverEntry> drivers;
  std::vector<std::wstring> driverStore;
  std::vector<FaultEntry> faults;
  // Every thread starts with COM initialised in this mode (None: not initialised).
  sim::ComApartments::Mode threadsStartWithCom = sim::ComApartments::Mode::None;
  // "one-at-a-time": each notification registration's callbacks run one after another.
  bool oneAtATimeDelivery = false;
  sim::Latencies latencies;
};

struct AdapterEntry {
  sim::UsbLanAdapter adapter;
  bool attached = false;                 // plugged in before the timeline starts
  std::optional<sim::BidiAnswer> bidi;   // what the printer's queue answers; nullopt: empty block
  // The serial number in the printer's interface path when the USB device names itself
  // otherwise than the USB-LAN driver reports it; nullopt: the adapter's serial.
  std::optional<std::wstring> interfaceSerial;
  // The whole interface path the device arrives under (another product, another letter
  // case, ...); nullopt: the printer's path built from InterfaceSerial().
  std::optional<std::wstring> interfacePath;

  const std::wstring& InterfaceSerial() const { return interfaceSerial ? *interfaceSerial : adapter.serial; }
};

enum class Action { Start, Plug, Unplug, QueryRemove, QueryRemoveFailed, RemovePending, RemoveComplete, Stop, Wait, SetAdapter, Kill };

// What a "set-adapter" step changes on the adapter; nullopt: unchanged.
struct AdapterChange {
  std::optional<std::array<std::uint8_t, 4>> deviceAddress, hostAddress;
  std::optional<std::wstring> serial;
};

struct TimelineStep {
  std::uint64_t atMs = 0;  // simulated milliseconds after the scenario began
  Action action = Action::Wait;
  std::optional<std::uint32_t> adapter;  // for the device actions
  // false: the step does not wait for the notifications still running (a stop may then
  // arrive in the middle of a pass).
  bool wait = true;
  std::optional<std::wstring> interfacePath;  // the device event's own path; nullopt: the adapter's
  AdapterChange change;                       // for set-adapter
};

// What the final state shows beyond the machine's usual parts.
struct ReportRequest {
  std::vector<std::wstring> files;  // paths whose bytes the final state shows
};

struct Scenario {
  std::string name;
  MachineState machine;
  std::vector<AdapterEntry> adapters;
  std::uint32_t traceFlags = 0xF;
  std::uint8_t traceLevel = 0;
  std::vector<TimelineStep> timeline;
  ReportRequest report;

  const AdapterEntry* FindAdapter(std::uint32_t number) const {
    for (const auto& a : adapters)
      if (a.adapter.number == number) return &a;
    return nullptr;
  }
};

const char* ActionName(Action action);
// The device-interface path under which the printer behind this adapter arrives.
std::wstring InterfacePathOf(const AdapterEntry& adapter);

}  // namespace simulator
