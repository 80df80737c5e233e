#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"

#include <array>
#include <new>
#include <set>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterState.h"
#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "platform/last_error.h"
#include "platform/printer_enum.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"

using namespace platform;

std::wstring PortSearchKey(const std::wstring& serial) {
  // A host address may carry the hardware-id prefix in front of the serial number.
  constexpr std::size_t prefixLength = std::size(kPrinterHardwareIdPrefix) - 1;
  return serial.size() >= prefixLength + 2 ? serial.substr(prefixLength) : serial;
}

std::wstring EscapeWqlLikeText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() * 2);
  for (wchar_t c : text) {
    switch (c) {
      case L'\'':
      case L'\\':
        out += L'\\';
        out += c;
        break;
      case L'%':
      case L'_':
      case L'[':
        out += L'[';
        out += c;
        out += L']';
        break;
      default:
        out += c;
    }
  }
  return out;
}

Provisioned FindProvisionedPort(WbemServices& printingServices, const std::wstring& serial) {
  return ReadPrinterState(printingServices, serial).provisioned;
}

Provisioned IsSerialBoundToModelQueue(const std::wstring& serial) {
  const auto queues = ListModelQueues();
  if (!queues) return Provisioned::Unknown;
  Provisioned answer = Provisioned::No;
  for (const auto& [queue, port] : *queues) {
    const Provisioned match = PortRegistryMatchesSerial(port, serial);
    if (match == Provisioned::Yes) return match;
    if (match == Provisioned::Unknown) answer = match;
  }
  return answer;
}

namespace {

// EnumPrintersW at level 2 for local printers and connections, as its page prescribes: ask,
// and while the records do not fit, ask again with the size the last answer needed. Another
// pass may add a queue between two calls, so a second ERROR_INSUFFICIENT_BUFFER is no failure.
// 0 when `printers` holds the list; else the failing call's error, with `sized` telling
// whether the spooler had answered with a size before. PRINTER_ENUM_NETWORK is valid only at
// level 1; a queue this machine prints to is a local printer or a connection.
std::uint32_t EnumerateQueues(std::vector<PrinterInfo2>& printers, bool& sized) {
  const std::uint32_t flags = kPrinterEnumLocal | kPrinterEnumConnections;
  std::uint32_t size = 0, needed = 0, returned = 0;
  sized = false;
  for (;;) {
    if (EnumPrinters2(flags, size, printers, needed, returned)) return kErrorSuccess;
    const std::uint32_t error = GetLastError();
    // A spooler that cannot answer reports no size either; and one that asks for no more
    // than it was given would be asked for ever.
    if (error != kErrorInsufficientBuffer || needed <= size) return error;
    sized = true;
    size = needed;
  }
}

}  // namespace

std::optional<std::map<std::wstring, std::wstring>> ListModelQueues() {
  std::map<std::wstring, std::wstring> table;
  std::vector<PrinterInfo2> printers;
  bool sized = false;
  if (const std::uint32_t error = EnumerateQueues(printers, sized); error != kErrorSuccess) {
    // That is no list, not an empty one.
    TRACE_EVENT(PrinterEnumeration, 10, error);
    return std::nullopt;
  }
  if (printers.empty()) return table;
  TRACE_EVENT(PrinterEnumeration, 11, static_cast<std::uint32_t>(printers.size()));
  for (const auto& p : printers) {
    // The record's driver name is what decides; a record without one is not a printer the
    // logic can reason about.
    if (p.driverName.empty()) throw ComError(kEFail);
    if (EqualsIgnoreCase(p.driverName, kCardPrinterName)) table.emplace(p.printerName, p.portName);
  }
  return table;
}

Provisioned PortRegistryMatchesSerial(const std::wstring& portName, const std::wstring& serial) {
  const std::wstring keyPath = std::wstring(kTcpIpPortsKeyPath) + portName;
  // Only absence says the port is not the printer's; a key or value that is there but cannot
  // be read says nothing either way.
  auto unreadable = [](std::uint32_t error) { return error == kErrorFileNotFound ? Provisioned::No : Provisioned::Unknown; };
  RegistryKey key = nullptr;
  if (std::uint32_t error = RegOpenKeyEx(kHkeyLocalMachine, keyPath, 0, kKeyRead, key); error != kErrorSuccess) {
    TRACE_EVENT(PrinterEnumeration, 12, keyPath, error);
    return unreadable(error);
  }
  std::array<std::uint8_t, 520> buffer{};
  std::uint32_t size = buffer.size();
  const std::uint32_t error = RegQueryValueEx(key, kPrinterInstanceNameValue, nullptr, buffer, size);
  RegCloseKey(key);
  if (error != kErrorSuccess) {
    TRACE_EVENT(PrinterEnumeration, 13, keyPath);
    // A value longer than the buffer is longer than any serial number it could equal.
    return error == kErrorMoreData ? Provisioned::No : unreadable(error);
  }
  // A value that fills the buffer has no terminator inside it: the read stops at its end.
  return FromUtf16LeBytes(buffer) == serial ? Provisioned::Yes : Provisioned::No;
}

std::int32_t ChoosePortName(WbemServices& printingServices, std::wstring& portName) {
  const std::wstring base = portName;
  // Holds first, then the spooler (see NameReservation.h): read the other way round, a pass
  // could make its port after the query and end before the holds are read.
  const std::set<std::wstring> held = NameReservation::HeldPortNames();
  const std::wstring query = L"Select * From Win32_TCPIPPrinterPort Where Name Like '" + EscapeWqlLikeText(base) + L"%'";
  TRACE_EVENT(Provisioning, 30, query);
  // A port list that cannot be read leaves only the holds to go by: the creation, made
  // create-only, refuses a name the spooler has, and the pass fails rather than share a port.
  std::set<std::wstring> taken;
  TakenNames(printingServices, query, L"Name", taken);
  portName = FirstFreeName(base, held, taken);
  TRACE_EVENT(Provisioning, 31, portName);
  return kSOk;
}

std::int32_t CreatePrinterPort(WbemServices& printingServices, const std::wstring& portName,
                               const std::wstring& hostAddress) {
  TRACE_EVENT(Provisioning, 32, portName, hostAddress);
  const std::int32_t hr = CreateWmiInstance(printingServices, L"Win32_TCPIPPrinterPort",
                                            {{L"Name", true, portName, 0},
                                             {L"PortNumber", false, {}, static_cast<std::int32_t>(kRawPortNumber)},
                                             {L"HostAddress", true, hostAddress, 0},
                                             {L"Protocol", false, {}, 1}},
                                            [](std::int32_t status) { TRACE_EVENT(Provisioning, 33, status); });
  TRACE_EVENT(Provisioning, 34, Succeeded(hr) ? "SUCCESS" : "FAILURE");
  return hr;
}

bool IsPortNameInUse(const std::wstring& text) {
  std::vector<PrinterInfo2> printers;
  bool sized = false;
  std::uint32_t error = kErrorSuccess;
  try {
    error = EnumerateQueues(printers, sized);
  } catch (const std::bad_alloc&) {
    TRACE_EVENT(InstallEnvironment, 154);
    return false;
  }
  if (error != kErrorSuccess) {
    if (sized) {
      TRACE_EVENT(InstallEnvironment, 155);
    } else {
      TRACE_EVENT(InstallEnvironment, 153);
    }
    return false;
  }
  if (printers.empty()) {
    TRACE_EVENT(InstallEnvironment, 156);
    return false;
  }
  for (const auto& p : printers) {
    TRACE_EVENT(InstallEnvironment, 157, p.portName);
    if (p.portName.find(text) != std::wstring::npos) {
      TRACE_EVENT(InstallEnvironment, 158);
      return true;
    }
  }
  return false;
}
