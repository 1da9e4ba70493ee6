#include "engine/peer/utp/delay_history.h"

#include <algorithm>

namespace {

constexpr uint32_t kMinuteMs = 60000;

bool IsLower(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void DelayHistory::Add(uint32_t sample, uint32_t now_ms) {
  if (!has_samples_) {
    has_samples_ = true;
    minute_minima_.fill(sample);
    base_ = sample;
    minute_start_ms_ = now_ms;
  }
  minute_minima_[minute_index_] = std::min(minute_minima_[minute_index_], sample, IsLower);
  base_ = std::min(base_, sample, IsLower);

  recent_[recent_index_] = sample - base_;
  recent_index_ = (recent_index_ + 1) % recent_.size();

  if (now_ms - minute_start_ms_ > kMinuteMs) {
    minute_start_ms_ = now_ms;
    minute_index_ = (minute_index_ + 1) % minute_minima_.size();
    minute_minima_[minute_index_] = sample;
    base_ = *std::ranges::min_element(minute_minima_, IsLower);
  }
}

void DelayHistory::Shift(uint32_t amount) {
  for (uint32_t& minimum : minute_minima_) minimum += amount;
  base_ += amount;
}

uint32_t DelayHistory::Value() const { return *std::ranges::min_element(recent_); }
