#pragma once
// Argument kinds of trace events, and how each is laid out for TraceMessage.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text.h"
#include "platform/trace.h"

namespace diag {

// Kinds named in the catalogue.
struct I32 {};   // 32-bit integer: error codes, HRESULTs, counts, flags (4 bytes)
struct U64 {};   // 64-bit value (8 bytes)
struct Bool {};  // one-byte value (1 byte)
struct NStr {};  // narrow string: its length plus the terminating zero; null is "NULL" (5 bytes)
struct WStr {};  // wide string, UTF-16LE: twice its length plus 2; null is L"NULL" (10 bytes)

template <typename... Kinds>
struct TraceArgs {
  static constexpr std::size_t size = sizeof...(Kinds);
};

// What each kind accepts. A value that would be cut (a 64-bit integer as a 32-bit argument)
// or reinterpreted (a boolean as a number, a number or pointer as a boolean) does not compile.
template <typename T>
concept Int32Value = (std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 4) ||
                     (std::is_enum_v<T> && sizeof(T) <= 4);
template <typename T>
concept Int64Value = (std::integral<T> && !std::same_as<T, bool>) || std::is_enum_v<T> || std::is_pointer_v<T>;

template <typename Kind>
class ArgEncoder;

template <>
class ArgEncoder<I32> {
 public:
  template <Int32Value T>
  ArgEncoder(T v) : value_(static_cast<std::uint32_t>(v)) {}  // NOLINT: implicit by design
  platform::TraceArgument Arg() const { return {&value_, 4}; }

 private:
  std::uint32_t value_;
};

template <>
class ArgEncoder<U64> {
 public:
  template <Int64Value T>
  ArgEncoder(T v) : value_(ToU64(v)) {}  // NOLINT
  platform::TraceArgument Arg() const { return {&value_, 8}; }

 private:
  template <typename T>
  static std::uint64_t ToU64(T v) {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<std::uintptr_t>(v);
    else
      return static_cast<std::uint64_t>(v);
  }
  std::uint64_t value_;
};

template <>
class ArgEncoder<Bool> {
 public:
  template <std::same_as<bool> T>
  ArgEncoder(T v) : value_(v ? 1 : 0) {}  // NOLINT
  platform::TraceArgument Arg() const { return {&value_, 1}; }

 private:
  std::uint8_t value_;
};

template <>
class ArgEncoder<NStr> {
 public:
  ArgEncoder(const char* s) : text_(s ? s : "NULL"), size_(std::strlen(text_) + 1) {}  // NOLINT
  ArgEncoder(const std::string& s) : text_(s.c_str()), size_(s.size() + 1) {}         // NOLINT
  platform::TraceArgument Arg() const { return {text_, static_cast<std::uint32_t>(size_)}; }

 private:
  const char* text_;
  std::size_t size_;
};

template <>
class ArgEncoder<WStr> {
 public:
  ArgEncoder(const wchar_t* s) : ArgEncoder(std::wstring_view(s ? s : L"NULL"), true) {}  // NOLINT
  ArgEncoder(const std::wstring& s) : ArgEncoder(std::wstring_view(s), true) {}           // NOLINT
  ArgEncoder(std::wstring_view s) : ArgEncoder(s, false) {}                               // NOLINT
  ArgEncoder(const ArgEncoder&) = delete;
  platform::TraceArgument Arg() const { return {data_, static_cast<std::uint32_t>(size_)}; }

 private:
  ArgEncoder(std::wstring_view s, bool terminated) {
    if constexpr (sizeof(wchar_t) == 2) {
      if (terminated) {  // UTF-16 already: pass the caller's buffer
        data_ = s.data();
        size_ = s.size() * 2 + 2;
        return;
      }
    }
    owned_ = platform::ToUtf16(s);
    data_ = owned_.c_str();
    size_ = owned_.size() * 2 + 2;
  }

  std::u16string owned_;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace diag
