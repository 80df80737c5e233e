#pragma once
// WMI for the Wine runs: the administrative locator's class, registered by the tests in their
// prefix in place of Wine's, connects Wine's own locator and hands out its services wrapped.
// The wrapper answers the classes Wine lacks (Win32_TCPIPPrinterPort, Win32_PrinterDriver, and
// Win32_Printer's class object, which Wine refuses) from objects of its own and passes every
// other call to Wine (StdRegProv, the rows of Win32_Printer, every other class).
#include <windows.h>
#include <wbemidl.h>

#include <string>
#include <vector>

#include "tests/wine/StandInObject.h"

namespace wbemstandin {

struct Property {
  std::wstring name;
  CIMTYPE type;
  VARIANT value;  // VT_NULL until set
};

// {CB8555CC-9128-11D1-AD9B-00C04FD8FDFF}
inline constexpr CLSID kClsidAdministrativeLocator = {
    0xCB8555CC, 0x9128, 0x11D1, {0xAD, 0x9B, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
// The stand-in's own: how its services reach the properties of an object of its own.
// {0C1F4E2A-7B61-4D8E-9E3B-5A2C7D9F1B44}
inline constexpr IID kIidStandInObject = {0x0C1F4E2A, 0x7B61, 0x4D8E, {0x9E, 0x3B, 0x5A, 0x2C, 0x7D, 0x9F, 0x1B, 0x44}};

struct IStandInObject : public IUnknown {
  virtual const std::wstring& ClassName() const = 0;
  virtual bool IsClass() const = 0;
  // The property's value (VT_NULL when unset or absent).
  virtual const VARIANT* Value(const std::wstring& name) const = 0;
};

// The class object of one of the stand-in's classes; null for a class it does not keep.
IWbemClassObject* NewClass(const std::wstring& className);
// An instance with these values set (the method's out-parameters, a row of a query).
IWbemClassObject* NewInstance(const std::wstring& className, const std::vector<std::pair<std::wstring, VARIANT>>& values);
IStandInObject* Own(IUnknown* object);  // null unless it is the stand-in's; a new reference

IEnumWbemClassObject* NewEnumerator(std::vector<IWbemClassObject*> rows);  // takes the rows
IWbemCallResult* NewCallResult(HRESULT status);

// The rows of Win32_TCPIPPrinterPort the query selects; WBEM_E_INVALID_QUERY for a query it
// cannot read. Every other class's query goes to Wine.
bool IsStandInQuery(const std::wstring& query);
HRESULT RunPortQuery(const std::wstring& query, std::vector<IWbemClassObject*>& rows);

// Carrying out PutInstance and the driver method.
HRESULT CreatePort(IStandInObject& instance);
HRESULT CreateQueue(IStandInObject& instance);
DWORD AddDriver(IStandInObject& driverInfo);

// Where the Standard TCP/IP Port monitor keeps its ports.
inline constexpr wchar_t kPortsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

std::wstring Text(const VARIANT* v);  // a VT_BSTR's text, else empty

}  // namespace wbemstandin
