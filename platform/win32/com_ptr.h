#pragma once
// Owners for COM references, BSTRs and VARIANTs in the Windows implementations, and the
// conversion between VARIANT and the seam's portable Variant.
#include "platform/win32/windows_clean.h"

#include <oleauto.h>
#include <unknwn.h>

#include <string>
#include <utility>

#include "platform/variant.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(const std::wstring& s) : b_(::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  ~UniqueBstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }
  BSTR* put() {
    ::SysFreeString(std::exchange(b_, nullptr));
    return &b_;
  }
  std::wstring str() const { return b_ ? std::wstring(b_, ::SysStringLen(b_)) : std::wstring(); }
  // False when a non-empty text could not be allocated.
  bool ok_for(const std::wstring& s) const { return b_ != nullptr || s.empty(); }

 private:
  BSTR b_ = nullptr;
};

class UniqueVariant {
 public:
  UniqueVariant() { ::VariantInit(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { ::VariantClear(&v_); }
  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* put() {
    ::VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

// VARIANT -> Variant. Types the seam does not carry come back as their type code alone.
inline Variant ToPortable(const VARIANT& v) {
  Variant out;
  out.vt = v.vt;
  switch (v.vt) {
    case VT_BSTR: out.text = v.bstrVal ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring(); break;
    case VT_I1: out.integer = v.cVal; break;
    case VT_UI1: out.integer = v.bVal; break;
    case VT_I2: out.integer = v.iVal; break;
    case VT_UI2: out.integer = v.uiVal; break;
    case VT_I4: out.integer = v.lVal; break;
    case VT_UI4: out.integer = v.ulVal; break;
    case VT_INT: out.integer = v.intVal; break;
    case VT_UINT: out.integer = v.uintVal; break;
    case VT_I8: out.integer = v.llVal; break;
    case VT_UI8: out.integer = static_cast<std::int64_t>(v.ullVal); break;
    case VT_BOOL: out.integer = v.boolVal ? -1 : 0; break;
    default: break;
  }
  return out;
}

// Variant -> VARIANT (into a cleared VARIANT). False when a BSTR cannot be allocated.
inline bool FromPortable(const Variant& in, VARIANT& v) {
  ::VariantInit(&v);
  v.vt = in.vt;
  switch (in.vt) {
    case VT_BSTR:
      v.bstrVal = ::SysAllocStringLen(in.text.data(), static_cast<UINT>(in.text.size()));
      if (!v.bstrVal) {
        v.vt = VT_EMPTY;
        return false;
      }
      break;
    case VT_I1: v.cVal = static_cast<CHAR>(in.integer); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(in.integer); break;
    case VT_I2: v.iVal = static_cast<SHORT>(in.integer); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(in.integer); break;
    case VT_I4: v.lVal = static_cast<LONG>(in.integer); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(in.integer); break;
    case VT_INT: v.intVal = static_cast<INT>(in.integer); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(in.integer); break;
    case VT_I8: v.llVal = in.integer; break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(in.integer); break;
    case VT_BOOL: v.boolVal = in.integer ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
  return true;
}

}  // namespace platform::win32
