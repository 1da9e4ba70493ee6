#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Bytes per second over the last ten seconds, reported every three. Times are whole seconds.
class SpeedWindow {
 public:
  SpeedWindow() : SpeedWindow(0) {}
  explicit SpeedWindow(uint32_t now) : start_(now), last_update_(now), last_report_(now) {}

  std::optional<int> Update(uint32_t now, uint32_t bytes);

 private:
  std::array<uint64_t, 10> slots_{};
  uint32_t start_;
  uint32_t last_update_;
  uint32_t last_report_;
};
