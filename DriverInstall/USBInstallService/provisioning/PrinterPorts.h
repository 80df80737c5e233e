#pragma once
// The Standard TCP/IP ports of provisioned printers: whether a printer already has one,
// free port names, port creation, and whether any queue uses a port of a given name.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/wmi.h"

// Whether a printer has its port and queue already. Unknown when a lookup failed: read as
// "no", a spooler or WMI hiccup would give a provisioned printer a second port and queue.
enum class Provisioned { No, Yes, Unknown };

// Yes when a port whose host address holds the serial number has a "PrinterInstanceName" of
// exactly that serial number and a queue of the model on it (ReadPrinterState's answer).
Provisioned FindProvisionedPort(platform::WbemServices& printingServices, const std::wstring& serial);
// Whether any model queue's port names the serial: every such port is read.
Provisioned IsSerialBoundToModelQueue(const std::wstring& serial);
// Queue name -> port name of every queue whose driver is the model, ordered by queue name;
// nothing when the spooler could not list its queues.
std::optional<std::map<std::wstring, std::wstring>> ListModelQueues();
// A missing key or value is No; any other failure to read it is Unknown.
Provisioned PortRegistryMatchesSerial(const std::wstring& portName, const std::wstring& serial);

// The search key of a serial number: what follows the hardware-id prefix length when the
// serial number is long enough to carry that prefix, else the whole serial number.
std::wstring PortSearchKey(const std::wstring& serial);
// A WQL Like literal that matches exactly `text`: quote and backslash escaped with a
// backslash, the pattern characters %, _ and [ each enclosed in brackets.
std::wstring EscapeWqlLikeText(const std::wstring& text);

// A port's host address holds at most this many characters (the Standard TCP/IP Port
// monitor's MAX_NETWORKNAME_LEN with its terminator): a longer serial number never gets one.
inline constexpr std::size_t kMaxPortHostAddressLength = 48;

std::int32_t ChoosePortName(platform::WbemServices& printingServices, std::wstring& portName);
std::int32_t CreatePrinterPort(platform::WbemServices& printingServices, const std::wstring& portName,
                               const std::wstring& hostAddress);
bool IsPortNameInUse(const std::wstring& text);
