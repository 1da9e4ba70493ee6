#include "engine/peer/utp/utp_clock.h"

#include <cstdlib>

#include "common/win32.h"

namespace {

constexpr uint64_t kUsPerSecond = 1000000;
constexpr int64_t kDriftUnitUs = 100000;
constexpr int64_t kMaxDriftUnits = 10;

// Windows XP does not have it.
void* FindTickCount64() {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64"));
}

}  // namespace

UtpClock::UtpClock() : tick_count_64_(reinterpret_cast<TickCount64>(FindTickCount64())) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  counter_frequency_ = frequency.QuadPart;
  start_ms_ = Milliseconds();
  base_us_ = CounterMicroseconds();
}

UtpTime UtpClock::Now() {
  static UtpClock clock;
  return clock.Read();
}

uint64_t UtpClock::Milliseconds() {
  if (tick_count_64_) return tick_count_64_();
  last_ms_ += GetTickCount() - static_cast<uint32_t>(last_ms_);
  return last_ms_;
}

uint64_t UtpClock::CounterMicroseconds() const {
  LARGE_INTEGER counter{};
  if (counter_frequency_ == 0 || !QueryPerformanceCounter(&counter)) return last_ms_ * 1000;
  const uint64_t count = counter.QuadPart;
  return count / counter_frequency_ * kUsPerSecond + count % counter_frequency_ * kUsPerSecond / counter_frequency_;
}

UtpTime UtpClock::Read() {
  const uint64_t ms = Milliseconds();
  const uint64_t counter_us = CounterMicroseconds();
  // On some machines the performance counter leaps; the tick count is coarse, but steady.
  const uint64_t expected_us = (ms - start_ms_) * 1000;
  const auto drift_us = static_cast<int64_t>(counter_us - base_us_ - expected_us);
  if (std::abs(drift_us / kDriftUnitUs) > kMaxDriftUnits) base_us_ = counter_us - expected_us;
  return {static_cast<uint32_t>(ms), counter_us - base_us_};
}
