#pragma once
// EnumPrinterDriversW at level 1: the names of the printer drivers installed on this machine.
#include <string>
#include <vector>

namespace platform {

// EnumPrinterDriversW(local machine, the default environment, level 1), asked for the size and
// then filled, again while a driver added in between makes the buffer too small. False with
// the last error set.
bool EnumPrinterDriverNames(std::vector<std::wstring>& names);

}  // namespace platform
