#include "DriverInstall/USBInstallService/service/ServiceMain.h"

// The service shell (handler registration, device tracking, stop machinery) comes with the
// service host; until then the service main function returns at once.
void ServiceMain(unsigned, wchar_t**) {}
