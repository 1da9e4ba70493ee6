// Transfer totals and rates over the last ten seconds. No lock: a meter belongs to its owner's thread.
#pragma once

#include <array>
#include <cstdint>

#include "common/win32.h"

enum class RateDirection { Sent = 0, Received = 1 };

class CRateMeter {
 public:
  explicit CRateMeter(uint32_t now = GetTickCount()) { Reset(now); }

  void Reset(uint32_t now = GetTickCount());
  void Add(uint32_t bytes, RateDirection direction, uint32_t now = GetTickCount());

  // The bytes of that many whole seconds before the current one.
  uint32_t Sum(uint32_t seconds, RateDirection direction, uint32_t now = GetTickCount()) const;
  // Bytes per second over the last `seconds` (at most 10); over the meter's whole life when that is 0 or the meter is
  // not older.
  uint32_t DownRate(uint32_t seconds, uint32_t now = GetTickCount());
  uint32_t UpRate(uint32_t seconds, uint32_t now = GetTickCount());

  uint64_t ReceivedTotal() const { return totals_[Index(RateDirection::Received)]; }
  uint64_t SentTotal() const { return totals_[Index(RateDirection::Sent)]; }
  uint32_t StartTick() const { return start_tick_; }

 private:
  static constexpr uint32_t kMaxSeconds = 10;
  // The current second, which is never summed, needs a slot besides the whole ones.
  static constexpr uint32_t kSlotCount = kMaxSeconds + 1;

  struct Slot {
    // Of the slot's first entry; 0 while it is empty.
    uint32_t tick;
    std::array<uint32_t, 2> bytes;
  };

  static size_t Index(RateDirection direction) { return static_cast<size_t>(direction); }
  uint32_t SlotOf(uint32_t tick) const { return (slot_offset_ + tick / 1000) % kSlotCount; }
  uint32_t Rate(uint32_t seconds, RateDirection direction, uint32_t now);

  std::array<uint64_t, 2> totals_;
  uint32_t slot_offset_;
  uint32_t start_tick_;
  std::array<Slot, kSlotCount> slots_;
};
