// Threads as Windows handles, for callers that wait with a time-out, which std::thread cannot do.
#pragma once

#include <functional>

#include "common/unique_handle.h"

// Empty when the thread cannot be made. Closing the handle leaves the thread running, so whatever `work` uses must
// either be its own or outlast a wait for the thread's end.
UniqueHandle StartThread(std::function<void()> work);
