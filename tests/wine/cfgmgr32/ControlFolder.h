#pragma once
// Drives the test configuration manager from outside the process that loaded it, through the
// folder "cfgmgr32-control" beside the library:
//   present.txt         interface paths present before the process started, one a line
//   in\NNNNNN.cmd       one command each, taken in order of NNNNNN from 000001 (write the
//                       file under another name, then rename it)
//   out\NNNNNN.ack      the answer, written (by rename) when the command's events have ended
//   report.txt          written as the process ends: the registrations still open and the
//                       broken contracts
// Commands (paths are interface paths, "\\?\USB#..."):
//   arrival PATH              the interface arrives: an arrival to each interface registration
//                             (whether a file is behind the path or not: a device that cannot
//                             be opened arrives too)
//   removepending PATH        remove-pending to the handle registrations, then the removal
//   removal PATH              surprise removal: the interface removal and, at the same time on
//                             another thread, remove-complete to the registrations on its handles
//   queryremove PATH [veto]   query-remove to the handle registrations; then query-remove-failed
//                             when vetoed, when a callback refused, or when a handle on the
//                             device is still open (as an open handle vetoes it on Windows);
//                             otherwise the removal as above
//   handle PATH ACTION        one handle event with the CM_NOTIFY_ACTION number ACTION
//                             (4: remove-pending, as after a query-remove that succeeded)
//   fail CALL CODE            the next call of CALL fails with the CONFIGRET CODE (decimal or
//                             0x...): interface-registration, handle-registration, unregistration
//   report                    the open registrations and broken contracts, in the answer
// Each event is delivered on a thread of its own. Every answer lists the calls made
// ("call VALUE thread ID result CODE"), then "open N" and "violations N".
#include <string>
#include <vector>

namespace cmtest {

// Starts the control thread once and loads present.txt; every exported call runs it first.
void StartControlFolder();
// Writes report.txt (the process is ending).
void WriteFinalReport();

}  // namespace cmtest
