#pragma once
// What a printer has of its binding (a port of its own with the three registry values and a
// queue of the model on it), read before a pass makes anything, so that a pass completes
// what an earlier one left half made instead of making a second port and queue.
#include <string>

#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "platform/wmi.h"

struct PrinterState {
  // Yes: bound (a port naming the serial with a model queue on it). No: not bound; `port`
  // may then name a half-made port of the printer to complete. Unknown: a read of one of the
  // printer's candidate ports failed, so a port of its own may exist.
  Provisioned provisioned = Provisioned::No;
  std::wstring port;    // the bound or half-made port; empty: none
  std::wstring queue;   // a model queue printing to `port`; empty: none
  bool valuesMissing = false;  // `port` lacks one of its three registry values
  // Of a bound port: which of "BelcarraIPAddress" and "gSoapPortNumber" it lacks (or that
  // cannot be read); those are written, and nothing else.
  bool addressMissing = false;
  bool portNumberMissing = false;
};

// Candidates are the ports whose host address holds the serial number (the port query of
// FindProvisionedPort). The printer is also bound through a model queue's port whose
// "PrinterInstanceName" is the serial number whatever its host address (an administrator may
// set the address); such a port whose key cannot be read counts as another printer's. A port
// is half made when its host address is exactly the serial
// number and its "PrinterInstanceName" is absent or the serial number, but a value or the
// model queue is missing. A port whose "PrinterInstanceName" names another printer is never
// taken over.
PrinterState ReadPrinterState(platform::WbemServices& printingServices, const std::wstring& serial);
