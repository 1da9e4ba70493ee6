#include "engine/core/queue/cost_timer.h"

#include <algorithm>

#include "common/win32.h"

namespace {

// Thread times advance in steps of about this length, so asking the kernel for every message would add no precision.
constexpr uint32_t kSampleLifeMs = 15;

uint64_t ThreadCpuMs() {
  FILETIME created, ended, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto units = [](const FILETIME& time) { return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; };
  return (units(kernel) + units(user)) / 10000;
}

uint64_t RecentThreadCpuMs(uint32_t now) {
  thread_local uint32_t sample_tick = 0;
  thread_local uint64_t sample = 0;
  if (now - sample_tick > kSampleLifeMs) {
    sample_tick = now;
    sample = ThreadCpuMs();
  }
  return sample;
}

}  // namespace

CostTimer::CostTimer() : start_tick_(GetTickCount()), start_cpu_ms_(RecentThreadCpuMs(start_tick_)) {}

uint32_t CostTimer::CostAbove(uint32_t limit_ms) const {
  const uint32_t elapsed = GetTickCount() - start_tick_;
  if (elapsed <= limit_ms) return 0;
  const auto cost = static_cast<uint32_t>(std::min<uint64_t>(ThreadCpuMs() - start_cpu_ms_, elapsed));
  return cost > limit_ms ? cost : 0;
}
