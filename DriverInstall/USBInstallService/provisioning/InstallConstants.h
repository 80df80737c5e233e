#pragma once
// The fixed names the service shares between provisioning and the post-install tasks.
// Each is defined here once; everything else refers to it by name. Texts that begin with a
// backslash are path pieces, appended to a folder path that has no trailing backslash.

// Printer identity, names and numbers.
inline constexpr wchar_t kCardPrinterName[] = L"Arden Card Printer";
inline constexpr wchar_t kUsbPortBaseName[] = L"USB VLX22 Port";
inline constexpr wchar_t kNetworkPortBaseName[] = L"VLX22 Network Port";
inline constexpr wchar_t kCopySuffixFormat[] = L" (Copy %d)";
inline constexpr wchar_t kPrinterHardwareIdPrefix[] = L"USB\\VID_7C4E&PID_0300\\";
inline constexpr unsigned kRawPortNumber = 9100;
inline constexpr wchar_t kRawPortNumberText[] = L"9100";
inline constexpr wchar_t kUnknownAddress[] = L"0.0.0.0";

// Registry.
inline constexpr wchar_t kTcpIpPortsKeyPath[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
inline constexpr wchar_t kPrinterInstanceNameValue[] = L"PrinterInstanceName";
inline constexpr wchar_t kBelcarraIpAddressValue[] = L"BelcarraIPAddress";
inline constexpr wchar_t kGSoapPortNumberValue[] = L"gSoapPortNumber";

// WMI namespaces.
inline constexpr wchar_t kCimV2Namespace[] = L"root\\cimv2";
inline constexpr wchar_t kDefaultNamespace[] = L"root\\default";

// Driver package.
inline constexpr wchar_t kNetworkDriverInfFile[] = L"vlx22drv.inf";
inline constexpr wchar_t kUsbDriverInfFile[] = L"vlx22usbdrv.inf";
inline constexpr wchar_t kNetworkPackageFolder[] = L"network";
inline constexpr wchar_t kUsbPackageFolder[] = L"usb";
inline constexpr wchar_t kWindows10PackageFolder[] = L"Windows10";
inline constexpr wchar_t kNetworkFolder[] = L"\\network";
inline constexpr wchar_t kI386Folder[] = L"\\i386";
inline constexpr wchar_t kAmd64Folder[] = L"\\AMD64";
inline constexpr wchar_t kDriverVersionFolder[] = L"\\3";
inline constexpr wchar_t kMonitorDllFile[] = L"\\vlx22mon.dll";
inline constexpr wchar_t kUserInterfaceDllFile[] = L"\\vlx22UI.dll";

// User-facing items.
inline constexpr wchar_t kProductFolder[] = L"\\Arden Card Printer";
inline constexpr wchar_t kDashboardShortcutFile[] = L"Printer Dashboard.LNK";
inline constexpr wchar_t kDashboardShortcutName[] = L"Printer Dashboard";
inline constexpr char kPrinterToolBoxFile[] = "vlx22PrinterToolBox.exe";
inline constexpr wchar_t kStartLinkCommand[] = L"cmd.exe /c start \"link\" ";

// Settings.
inline constexpr wchar_t kSettingsSection[] = L"Global";
inline constexpr char kPrintSampleCardKey[] = "PrintSampleCard";
inline constexpr char kDisplayDashboardKey[] = "DisplayDashboard";
