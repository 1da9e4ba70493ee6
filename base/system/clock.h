#pragma once

#include <cstdint>

// The system time, as a FILETIME in UTC.
uint64_t KwCurrentTime();

// An expiry of 0 stands for "never".
inline bool KwIsExpired(uint64_t expiry_time) { return expiry_time != 0 && expiry_time < KwCurrentTime(); }
