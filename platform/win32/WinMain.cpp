// The process entry of the Windows executable (GUI subsystem: no console, no window).
#include <windows.h>

#include "DriverInstall/USBInstallService/service/ProcessEntry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return ProcessEntry(); }
