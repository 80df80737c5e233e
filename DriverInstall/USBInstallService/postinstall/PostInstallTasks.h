#pragma once
// What follows the creation of a printer queue: the dashboard shortcuts, and the one-shot
// requests of the settings file (the printer's web page, a sample card).
#include <string>

namespace postinstall {

void RunPostInstallTasks(const std::wstring& queueName);
// Looks after the shortcuts; opens the web page when `displayDashboard`. Always true.
bool ShowPrinterDashboard(const std::wstring& queueName, bool displayDashboard);
// Runs the driver's PrintSampleCard export for the queue; true when the interpreter started.
bool RunSampleCardPrint(const std::wstring& queueName);

}  // namespace postinstall
