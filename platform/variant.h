#pragma once
// A portable VARIANT: the type code and the value, for WMI properties, method results and
// the other COM values the seam passes. The Windows build converts at the seam
// (win32/com_ptr.h); nothing else sees a VARIANT.
#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint16_t kVtEmpty = 0;
inline constexpr std::uint16_t kVtNull = 1;
inline constexpr std::uint16_t kVtI2 = 2;
inline constexpr std::uint16_t kVtI4 = 3;
inline constexpr std::uint16_t kVtBstr = 8;
inline constexpr std::uint16_t kVtBool = 11;
inline constexpr std::uint16_t kVtI1 = 16;
inline constexpr std::uint16_t kVtUi1 = 17;
inline constexpr std::uint16_t kVtUi2 = 18;
inline constexpr std::uint16_t kVtUi4 = 19;
inline constexpr std::uint16_t kVtI8 = 20;
inline constexpr std::uint16_t kVtUi8 = 21;
inline constexpr std::uint16_t kVtInt = 22;
inline constexpr std::uint16_t kVtUint = 23;

struct Variant {
  std::uint16_t vt = kVtEmpty;
  std::int64_t integer = 0;  // every integer type, and VT_BOOL as -1 (true) or 0
  std::wstring text;         // VT_BSTR

  static Variant Empty() { return {}; }
  static Variant Null() { return {kVtNull, 0, {}}; }
  static Variant Text(std::wstring s) { return {kVtBstr, 0, std::move(s)}; }
  static Variant I4(std::int32_t v) { return {kVtI4, v, {}}; }
  static Variant Ui4(std::uint32_t v) { return {kVtUi4, v, {}}; }
  static Variant Boolean(bool v) { return {kVtBool, v ? -1 : 0, {}}; }

  bool IsText() const { return vt == kVtBstr; }
  friend bool operator==(const Variant&, const Variant&) = default;
};

}  // namespace platform
