#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "platform/wmi.h"

// The first free queue name: "Arden Card Printer", then "Arden Card Printer (Copy N)" for
// N = 1, 2, ... A name is taken when a Win32_Printer has it as DeviceID or a running pass
// holds it. The holds are read first, then one query answers for every candidate. S_OK, or
// the HRESULT of that query when it failed: which names are free cannot be told, and `name`
// is then not to be used.
std::int32_t ChooseQueueName(platform::WbemServices& printingServices, std::wstring& name);

// base followed by the copy suffix for n.
std::wstring CopyName(const std::wstring& base, std::int32_t n);

// The `property` texts of the instances `query` answers, in upper case (the spooler compares
// names without letter case). S_OK, or the HRESULT of the query, of a Next or of a property
// read: a part of the answer is no answer, and `taken` is then empty.
std::int32_t TakenNames(platform::WbemServices& services, const std::wstring& query, const wchar_t* property,
                        std::set<std::wstring>& taken);

// The first of base, base (Copy 1), base (Copy 2), ... whose upper-case form neither set holds.
std::wstring FirstFreeName(const std::wstring& base, const std::set<std::wstring>& held,
                           const std::set<std::wstring>& taken);
