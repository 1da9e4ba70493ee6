// Measures the processor time that the current thread spends on one piece of work, for the logs of slow work.
#pragma once

#include <cstdint>

class CostTimer {
 public:
  CostTimer();

  // The kernel and user time since construction in milliseconds when it is more than `limit_ms`, else 0.
  uint32_t CostAbove(uint32_t limit_ms) const;

 private:
  uint32_t start_tick_;
  uint64_t start_cpu_ms_;
};
