#pragma once
// <windows.h> for the seam's Windows implementations. The SDK maps names such as CreateFile
// to CreateFileW with macros; the seam uses the plain names for its own functions, so those
// macros are removed (undef_sdk_names.h). A file that includes further SDK headers includes
// undef_sdk_names.h again after them. Implementations call the W functions by full name.
#include <windows.h>

#include "platform/win32/undef_sdk_names.h"
