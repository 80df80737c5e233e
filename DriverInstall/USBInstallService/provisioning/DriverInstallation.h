#pragma once
// Makes the printer driver available and creates the printer queue, through WMI and the
// Windows print-UI and driver-store tools.
#include <cstdint>
#include <string>

#include "platform/wmi.h"

// Creates the queue on its port with the driver model and waits until the spooler opens it:
// 0 when it opens, -1 otherwise.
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
bool WaitForQueue(const std::wstring& queueName, bool wait);
std::int32_t CreateQueueInstance(platform::WbemServices& printingServices, const std::wstring& model,
                                 const std::wstring& queueName, const std::wstring& portName);
bool InstallQueueByPrintUi(const std::wstring& model, const std::wstring& queueName, const std::wstring& portName);
bool AddDriverPackageToStore(const std::wstring& infPath);
bool AddPrinterDriverByWmi(platform::WbemServices& printingServices, const std::wstring& model,
                           const std::wstring& infPath);
bool AddPrinterDriverByPrintUi(const std::wstring& model, const std::wstring& infPath);
