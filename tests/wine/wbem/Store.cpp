// What the stand-in's classes do. A port is kept where the Standard TCP/IP Port monitor keeps
// its ports (one key per port name under kPortsKey: HostName or IPAddress, PortNumber,
// Protocol), so the registry values the product then writes through Wine's StdRegProv land
// in the port's own key; a queue is added to Wine's spooler with AddPrinterW; a driver is
// recorded on Wine's spooler under its name once its INF file is found.
#include "tests/wine/wbem/WbemStandIn.h"

#include <winspool.h>

namespace wbemstandin {
namespace {

bool IsDottedAddress(const std::wstring& text) {
  int dots = 0;
  for (wchar_t c : text) {
    if (c == L'.') ++dots;
    else if (c < L'0' || c > L'9') return false;
  }
  return dots == 3;
}

DWORD Number(const VARIANT* v) { return v && v->vt == VT_I4 ? static_cast<DWORD>(v->lVal) : 0; }

}  // namespace

HRESULT CreatePort(IStandInObject& port) {
  const std::wstring name = Text(port.Value(L"Name"));
  if (name.empty()) return WBEM_E_ILLEGAL_NULL;
  const std::wstring path = std::wstring(kPortsKey) + L"\\" + name;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != 0)
    return WBEM_E_ACCESS_DENIED;
  if (disposition == REG_OPENED_EXISTING_KEY) {
    ::RegCloseKey(key);
    return WBEM_E_ALREADY_EXISTS;
  }
  const std::wstring host = Text(port.Value(L"HostAddress"));
  const std::wstring empty;
  const std::wstring& hostName = IsDottedAddress(host) ? empty : host;
  const std::wstring& address = IsDottedAddress(host) ? host : empty;
  ::RegSetValueExW(key, L"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(hostName.c_str()),
                   static_cast<DWORD>((hostName.size() + 1) * sizeof(wchar_t)));
  ::RegSetValueExW(key, L"IPAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address.c_str()),
                   static_cast<DWORD>((address.size() + 1) * sizeof(wchar_t)));
  // The class's documented defaults: port 9100, RAW (1).
  const DWORD portNumber = port.Value(L"PortNumber")->vt == VT_NULL ? 9100 : Number(port.Value(L"PortNumber"));
  const DWORD protocol = port.Value(L"Protocol")->vt == VT_NULL ? 1 : Number(port.Value(L"Protocol"));
  ::RegSetValueExW(key, L"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&portNumber), sizeof(DWORD));
  ::RegSetValueExW(key, L"Protocol", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&protocol), sizeof(DWORD));
  ::RegCloseKey(key);
  return WBEM_S_NO_ERROR;
}

HRESULT CreateQueue(IStandInObject& queue) {
  std::wstring name = Text(queue.Value(L"DeviceID"));
  std::wstring driver = Text(queue.Value(L"DriverName"));
  std::wstring port = Text(queue.Value(L"PortName"));
  if (name.empty()) return WBEM_E_ILLEGAL_NULL;
  // WBEM_FLAG_CREATE_ONLY: an existing queue is refused here, since Wine's AddPrinterW hands
  // out a handle for an existing name where Windows fails with ERROR_PRINTER_ALREADY_EXISTS.
  HANDLE existing = nullptr;
  if (::OpenPrinterW(name.data(), &existing, nullptr)) {
    ::ClosePrinter(existing);
    return WBEM_E_ALREADY_EXISTS;
  }
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pDriverName = driver.data();
  info.pPortName = port.data();
  info.pPrintProcessor = const_cast<wchar_t*>(L"winprint");
  info.pDatatype = const_cast<wchar_t*>(L"RAW");
  // The spooler enables Bidi on a queue whose driver and port monitor support it, as the card
  // printer's driver and the Standard TCP/IP port do: the dashboard's printer-status query
  // asks only such a queue.
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_ENABLE_BIDI;
  HANDLE printer = ::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
  if (!printer) return ::GetLastError() == ERROR_PRINTER_ALREADY_EXISTS ? WBEM_E_ALREADY_EXISTS : WBEM_E_FAILED;
  ::ClosePrinter(printer);
  return WBEM_S_NO_ERROR;
}

DWORD AddDriver(IStandInObject& driverInfo) {
  const std::wstring name = Text(driverInfo.Value(L"Name"));
  const std::wstring folder = Text(driverInfo.Value(L"FilePath"));
  const std::wstring inf = Text(driverInfo.Value(L"InfName"));
  if (name.empty() || inf.empty()) return ERROR_INVALID_PARAMETER;
  const std::wstring infPath = folder.empty() ? inf : folder + L"\\" + inf;
  if (::GetFileAttributesW(infPath.c_str()) == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  // Wine's spooler reads no INF: the driver is recorded by name on a file every prefix has.
  std::wstring file = L"C:\\windows\\system32\\wineps.drv";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = const_cast<wchar_t*>(name.c_str());
  info.pDriverPath = info.pDataFile = info.pConfigFile = file.data();
  if (!::AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&info), APD_COPY_NEW_FILES)) return ::GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace wbemstandin
