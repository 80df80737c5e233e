#pragma once
// Makes the printer driver available and creates the printer queue, through WMI and the
// Windows print-UI and driver-store tools.
#include <cstdint>
#include <string>

#include "platform/wmi.h"

// Creates the queue on its port with the driver model and waits until the spooler opens it
// printing to that port: 0 when it does, -1 otherwise.
std::int32_t InstallPrinterQueue(platform::WbemServices& printingServices, const std::wstring& model,
                                 const std::wstring& queueName, const std::wstring& portName);

// Adds the USB driver package to the driver store unless a queue already uses a USB port.
// True when the driver is present or was added.
bool EnsureUsbDriver();

// Installs the network driver unless a queue already uses a network port. True when the
// driver is present or was installed.
bool EnsureNetworkDriver(platform::WbemServices& printingServices, const std::wstring& model,
                         const std::wstring& infPath);

// The steps, for tests.
// Opens the queue, up to 60 times (a second apart when `wait`). With a port name, a queue
// counts as opened only when it prints to that port (compared without letter case, as the
// spooler compares port names); one that prints elsewhere is another printer's, and the
// wait ends at once without it.
bool WaitForQueue(const std::wstring& queueName, bool wait, const std::wstring& portName = {});
std::int32_t CreateQueueInstance(platform::WbemServices& printingServices, const std::wstring& model,
                                 const std::wstring& queueName, const std::wstring& portName);
bool InstallQueueByPrintUi(const std::wstring& model, const std::wstring& queueName, const std::wstring& portName);
bool AddDriverPackageToStore(const std::wstring& infPath);
bool AddPrinterDriverByWmi(platform::WbemServices& printingServices, const std::wstring& model,
                           const std::wstring& infPath);
bool AddPrinterDriverByPrintUi(const std::wstring& model, const std::wstring& infPath);
