// Delay samples measured against the lowest one of the last minutes, which cancels the offset between two clocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class DelayHistory {
 public:
  void Add(uint32_t sample, uint32_t now_ms);
  // Raises every minimum, to follow a clock that drifts.
  void Shift(uint32_t amount);

  bool HasSamples() const { return has_samples_; }
  uint32_t Base() const { return base_; }
  // The lowest of the last three samples, above the base.
  uint32_t Value() const;

 private:
  uint32_t base_ = 0;
  std::array<uint32_t, 3> recent_{};
  size_t recent_index_ = 0;
  std::array<uint32_t, 13> minute_minima_{};
  size_t minute_index_ = 0;
  uint32_t minute_start_ms_ = 0;
  bool has_samples_ = false;
};
