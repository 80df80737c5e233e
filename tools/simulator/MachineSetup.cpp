/*
 * Lays a scenario's starting state onto a simulated machine. ApplyScenario drives it: the file
 * system comes first, then the spooler objects with their registry keys, then the settings of the
 * other simulated parts, and the faults last. Most of the state is copied over once, but the Bidi
 * answers are looked up during the run through a callback that goes from queue to port to adapter.
 * That callback keeps references to the scenario and the machine, so both must live as long as
 * answers may be asked for.
 */
#include "tools/simulator/MachineSetup.h"

#include "platform/sim/config_manager.h"

#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/shell.h"
#include "platform/sim/bidi_channel.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/latencies.h"
#include "platform/sim/processes.h"
#include "platform/sim/registry.h"
#include "platform/sim/rundll32.h"
#include "platform/sim/shell_state.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "platform/sim/version_resources.h"
#include "platform/sim/volumes.h"
#include "platform/text.h"

namespace simulator {

// The folder is read under the shell's lock and the path is built anew on each call, so it follows
// the folder table as it stands then.
std::wstring SettingsFilePath(sim::Machine& machine) {
  auto& shell = machine.Get<sim::Shell>();
  std::lock_guard lock(shell.mutex());
  return shell.folders[platform::kCsidlCommonAppData] + L"\\Kestrel\\Arden Card Printer\\PrinterSettings.ini";
}

std::wstring PortKeyPath(const std::wstring& portName) { return std::wstring(kTcpIpPortsKeyPath) + portName; }

namespace {

// Drives come first, then folders, files and links, so a link can point to a folder or file that
// the same scenario lists.
void ApplyFiles(const MachineState& m, sim::Machine& machine) {
  auto& fs = machine.Get<sim::FileSystem>();
  auto& volumes = machine.Get<sim::Volumes>();
  for (const auto& [letter, type] : m.drives) volumes.AddDrive(letter, type);
  for (const auto& folder : m.folders) {
    fs.CreateFolder(folder.path);
    if (folder.shortName) {
      // The short path is the parent folder plus the short name. "C:\Program Files\" with
      // "PROGRA~1" loses its trailing backslash, is cut after "C:\" and gives "C:\PROGRA~1". The
      // loop stops at three characters so that a drive root keeps its backslash.
      std::wstring path = folder.path;
      while (path.size() > 3 && path.back() == L'\\') path.pop_back();
      fs.SetShortPath(path, path.substr(0, path.find_last_of(L'\\') + 1) + *folder.shortName);
    }
  }
  for (const auto& file : m.files) {
    // A file with a productVersion is made from its version resource alone; its text is not used.
    if (file.productVersion)
      machine.Get<sim::VersionResources>().AddFile(file.path, sim::BuildVersionResource(*file.productVersion));
    else
      fs.WriteTextFile(file.path, file.text);
  }
  for (const auto& link : m.links) {
    if (link.kind == LinkEntry::Kind::Hard) fs.CreateHardLink(link.path, link.target);
    else fs.CreateSymbolicLink(link.path, link.target, link.kind == LinkEntry::Kind::Folder);
  }
  if (m.currentDirectory) volumes.SetCurrentDirectory(*m.currentDirectory);
  // An empty text still gives a file, while nullopt leaves the machine without one.
  if (m.settingsFile) {
    // Written as the service writes it: UTF-16LE with its byte-order mark.
    std::vector<std::uint8_t> bytes{0xFF, 0xFE};
    auto body = platform::ToUtf16LeBytes(*m.settingsFile);
    bytes.insert(bytes.end(), body.begin(), body.end());
    fs.WriteFile(SettingsFilePath(machine), std::move(bytes));
  }
}

// Each port becomes two things, a spooler object and a registry key; the key is created even when
// the scenario lists no values for it.
void ApplySpooler(const MachineState& m, sim::Machine& machine) {
  auto& spooler = machine.Get<sim::Spooler>();
  auto& registry = machine.Get<sim::Registry>();
  for (const auto& d : m.drivers) spooler.AddDriver({d.name, d.inf});
  {
    // The driver store is filled directly, not through an Add call, so the lock is taken here; the
    // block releases it before the ports and queues are added.
    std::lock_guard lock(spooler.mutex);
    for (const auto& inf : m.driverStore) spooler.driverStore.push_back(inf);
  }
  for (const auto& p : m.ports) {
    sim::SimPort port;
    port.name = p.name;
    port.hostAddress = p.hostAddress;
    port.portNumber = p.portNumber;
    spooler.AddPort(port);
    const std::wstring key = PortKeyPath(p.name);
    registry.CreateKey(key);
    for (const auto& v : p.registryValues) {
      if (v.isNumber) {
        std::vector<std::uint8_t> bytes(4);
        // REG_DWORD (type 4) data is stored low byte first: 9100, or 0x238C, becomes 8C 23 00 00.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v.number >> (8 * i));
        registry.SetValue(key, {v.name, 4, std::move(bytes)});
      } else {
        registry.SetString(key, v.name, v.text);
      }
    }
  }
  for (const auto& q : m.queues) spooler.AddQueue({q.name, q.port, q.driver, q.attributes});
}

// The printer behind a queue: the queue's port names the serial number in its host address.
std::optional<sim::BidiAnswer> AnswerOfPrinterBehind(const Scenario& scenario, sim::Machine& machine,
                                                     const std::wstring& queueName) {
  // Queue and port are looked up at the time of the question, so a queue made during the run is
  // found too. A missing queue, a missing port or no matching adapter gives nullopt.
  auto queue = machine.Get<sim::Spooler>().Queue(queueName);
  if (!queue) return std::nullopt;
  auto port = machine.Get<sim::Spooler>().Port(queue->portName);
  if (!port) return std::nullopt;
  // The first matching adapter in scenario order wins. An empty serial is passed over, since it
  // would otherwise match a port that has no host address.
  for (const auto& a : scenario.adapters)
    if (a.bidi && !a.InterfaceSerial().empty() && port->hostAddress == a.InterfaceSerial()) return a.bidi;
  return std::nullopt;
}

}  // namespace

void ApplyScenario(const Scenario& scenario, sim::Machine& machine) {
  const MachineState& m = scenario.machine;
  ApplyFiles(m, machine);
  ApplySpooler(m, machine);

  auto& versions = machine.Get<sim::VersionResources>();
  versions.os.majorVersion = m.os.major;
  versions.os.minorVersion = m.os.minor;
  versions.os.buildNumber = m.os.build;

  machine.Get<sim::ComApartments>().SetStartingMode(m.threadsStartWithCom);
  machine.Get<sim::ConfigManager>().oneAtATime = m.oneAtATimeDelivery;
  machine.Get<sim::Latencies>() = m.latencies;

  auto& processes = machine.Get<sim::Processes>();
  // rundll32 knows the driver's sample-card entry; it prints only when the scenario has
  // the driver's user-interface library in the driver folder.
  machine.Get<sim::Rundll32>();
  // With nobody at the console the session id keeps the value it had; only the flag tells the two
  // cases apart.
  processes.consoleUserLoggedOn = m.consoleUserSession.has_value();
  if (m.consoleUserSession) processes.consoleSessionId = *m.consoleUserSession;

  auto& driver = sim::UsbLanDriver::Of(machine);
  // An adapter that is not marked attached is left out here and stays unknown to the driver at the
  // start.
  for (const auto& a : scenario.adapters)
    if (a.attached) driver.AddAdapter(a.adapter);

  // The scenario outlives the run (the runner holds it), so the source may refer to it.
  machine.Get<sim::BidiChannel>().SetAnswerSource(
      [&scenario, &machine](const std::wstring& queue) { return AnswerOfPrinterBehind(scenario, machine, queue); });

  // Faults go in last, so that no call made by the set-up above can trip one or use it up.
  for (const auto& f : m.faults) machine.faults().Inject(f.call, f.fault);
}

}  // namespace simulator
