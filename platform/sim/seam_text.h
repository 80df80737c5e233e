#pragma once
// Text as a Windows call receives it. The system keeps text in std::wstring, which may hold a
// NUL; the Windows backend passes it on as an LPCWSTR (.c_str()), which ends at the first
// NUL. Each simulated call that takes such a text reads it through AsPassed, so both
// backends see the same text. (Texts passed as a BSTR keep their length and are not cut.)
#include <string>

namespace sim {

inline std::wstring AsPassed(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

}  // namespace sim
