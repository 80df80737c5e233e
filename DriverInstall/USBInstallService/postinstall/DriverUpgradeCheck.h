#pragma once
// Each provisioning pass compares the installed driver's monitor library with the one in the
// driver package below the working folder, and installs the drivers when the package is newer.
#include <string>

#include "platform/wmi.h"

class ProvisioningRequest;

namespace postinstall {

// The request is not used; the other arguments go to EnsureNetworkDriver unchanged. Nothing is
// reported: the pass goes on whatever happens here.
void CheckDriverUpgrade(ProvisioningRequest* request, platform::WbemServices& printingServices,
                        const std::wstring& model, const std::wstring& networkDriverInfPath);

}  // namespace postinstall
