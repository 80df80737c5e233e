#pragma once
#include <cstdint>
#include <string>

#include "platform/wmi.h"

// The first free queue name: "Arden Card Printer", then "Arden Card Printer (Copy N)" for
// N = 1, 2, ... A name is taken when a Win32_Printer has it as DeviceID or a running pass
// holds it. S_OK, or the HRESULT of a query that failed for a name no pass holds: whether
// that name is free cannot be told, and `name` is then not to be used.
std::int32_t ChooseQueueName(platform::WbemServices& printingServices, std::wstring& name);

// base followed by the copy suffix for n.
std::wstring CopyName(const std::wstring& base, std::int32_t n);
