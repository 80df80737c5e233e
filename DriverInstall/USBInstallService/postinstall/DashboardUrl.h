#pragma once
// The printer's web page: the scheme its firmware serves, and the address it reported. Both
// come from the printer and end up on a command line, so the address is held to the
// characters of a host name or an IPv4/IPv6 address.
#include <string>

namespace postinstall {

// "http://" when the firmware number, leading white space removed and upper-cased, starts
// with "D2"; "https://" otherwise (an empty number included).
std::wstring ChooseDashboardScheme(const std::wstring& firmwareNumber);

// False for an empty address, the unknown address "0.0.0.0", and any address holding a
// character other than ASCII letters, digits, ".", ":" and "-".
bool IsUsableDashboardAddress(const std::wstring& address);

}  // namespace postinstall
