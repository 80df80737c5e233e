#pragma once
// The printer's USB device interfaces: their class, and the serial number in their path.
#include <string>

#include "platform/types.h"

// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
inline constexpr platform::Guid kGuidDevinterfaceUsbDevice{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The printer's USB identity as it appears in its interface path, compared exactly.
inline constexpr wchar_t kPrinterUsbIdentity[] = L"VID_7C4E&PID_0300#";

// True when `path` is a printer interface path; `serial` is then the text between the USB
// identity and the "#{" of the class GUID (possibly empty). `serial` is emptied first.
bool ParsePrinterInterfacePath(std::wstring path, std::wstring& serial);
