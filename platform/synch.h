#pragma once
// Events and waits on kernel objects.
#include <cstdint>

#include "platform/types.h"
#include "platform/waits.h"

namespace platform {

// CreateEventW with no security attributes and no name; null with the last error set on failure.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);


}  // namespace platform
