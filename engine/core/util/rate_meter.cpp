#include "engine/core/util/rate_meter.h"

#include <algorithm>

namespace {

// A current slot that is older than this still holds the second of the previous round.
constexpr uint32_t kReuseAgeMs = 8000;
constexpr uint32_t kExpiryAgeMs = 11000;

}  // namespace

void CRateMeter::Reset(uint32_t now) {
  totals_ = {};
  slots_ = {};
  start_tick_ = now;
  slot_offset_ = kSlotCount - now / 1000 % kSlotCount;
}

void CRateMeter::Add(uint32_t bytes, RateDirection direction, uint32_t now) {
  totals_[Index(direction)] += bytes;
  Slot& current = slots_[SlotOf(now)];
  if (now - current.tick > kReuseAgeMs) current = {};
  for (Slot& slot : slots_) {
    if (now - slot.tick > kExpiryAgeMs) slot = {};
  }
  current.bytes[Index(direction)] += bytes;
  if (current.tick == 0) current.tick = now;
}

uint32_t CRateMeter::Sum(uint32_t seconds, RateDirection direction, uint32_t now) const {
  const uint32_t current = SlotOf(now);
  uint32_t sum = 0;
  for (uint32_t back = 1; back <= std::min(seconds, kMaxSeconds); ++back) {
    sum += slots_[(current + kSlotCount - back) % kSlotCount].bytes[Index(direction)];
  }
  return sum;
}

uint32_t CRateMeter::DownRate(uint32_t seconds, uint32_t now) { return Rate(seconds, RateDirection::Received, now); }

uint32_t CRateMeter::UpRate(uint32_t seconds, uint32_t now) { return Rate(seconds, RateDirection::Sent, now); }

uint32_t CRateMeter::Rate(uint32_t seconds, RateDirection direction, uint32_t now) {
  // Expires the slots of seconds in which nothing was transferred.
  Add(0, direction, now);
  const uint32_t age_ms = now - start_tick_;
  seconds = std::min(seconds, kMaxSeconds);
  if (seconds > 0 && seconds < age_ms / 1000) return Sum(seconds, direction, now) / seconds;
  return age_ms == 0 ? 0 : static_cast<uint32_t>(totals_[Index(direction)] * 1000 / age_ms);
}
