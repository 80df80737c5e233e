#pragma once
#include <cstdint>

// Long-running pool item queued at start: wakes every 2000 ms and passes through the device
// list's lock in shared mode until the stop clears its running bit, then sets pollDoneEvent.
std::uint32_t KeepAlivePoll(void* context);
