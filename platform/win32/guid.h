#pragma once
// The seam's portable GUID as the SDK's GUID.
#include "platform/win32/windows_clean.h"

#include "platform/types.h"

namespace platform::win32 {

inline GUID ToGuid(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

}  // namespace platform::win32
