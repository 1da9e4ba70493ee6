// The time as the uTP code sees it. Network thread only.
#pragma once

#include <cstdint>

#include "engine/peer/utp/utp_types.h"

class UtpClock {
 public:
  static UtpTime Now();

 private:
  UtpClock();

  uint64_t Milliseconds();
  uint64_t CounterMicroseconds() const;
  UtpTime Read();

  using TickCount64 = uint64_t(__stdcall*)();
  const TickCount64 tick_count_64_;
  uint64_t last_ms_ = 0;
  uint64_t counter_frequency_ = 0;
  uint64_t start_ms_ = 0;
  uint64_t base_us_ = 0;
};
