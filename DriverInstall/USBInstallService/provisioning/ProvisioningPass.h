#pragma once
// One provisioning pass for a printer that has just been plugged in: decide whether it is
// already provisioned; if not, give it its own Standard TCP/IP port and queue, bind the port
// to the printer through the port's registry values, and run the post-install requests.
#include <string>

#include "DriverInstall/USBInstallService/provisioning/ProvisioningRequest.h"

// True when the printer was provisioned before, when there was nothing to do, or when its
// queue was installed; false when WMI could not be reached or the port or queue could not be
// made. The request's WMI session is released, and COM ended when the request began it.
bool ProvisionPrinter(ProvisioningRequest& request, std::wstring networkDriverInfPath, std::wstring serial,
                      std::wstring address);
