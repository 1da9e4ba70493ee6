#include "installer/downloadlib/speed_window.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

std::optional<int> SpeedWindow::Update(uint32_t now, uint32_t bytes) {
  constexpr uint32_t kReportPeriod = 3;
  const auto slot_count = static_cast<uint32_t>(slots_.size());

  const uint32_t gap = now - std::exchange(last_update_, now);
  if (gap == 0) slots_[now % slot_count] += bytes;
  for (uint32_t back = 0; back < std::min(gap, slot_count); ++back) slots_[(now - back) % slot_count] = bytes / gap;

  if (now - last_report_ < kReportPeriod) return std::nullopt;
  last_report_ = now;
  const uint64_t sum = std::accumulate(slots_.begin(), slots_.end(), uint64_t{0});
  return static_cast<int>(std::min<uint64_t>(sum / std::min(now - start_, slot_count), INT_MAX));
}
