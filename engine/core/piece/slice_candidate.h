// Blocks that a search of the piece manager could hand out, and the orders in which it prefers them.
#pragma once

#include <cstdint>

struct SliceCandidate {
  uint32_t Length() const { return end_block - start_block; }

  // A connection id, or 0 for blocks that nobody is fetching.
  uint32_t owner = 0;
  uint32_t source_count = 0;
  bool owner_is_peer = false;
  uint32_t start_block = 0;
  uint32_t end_block = 0;
  uint32_t last_alloc_tick = 0;
  uint32_t last_data_tick = 0;
};

inline bool RunLongerFirst(const SliceCandidate& a, const SliceCandidate& b) { return a.Length() > b.Length(); }

inline bool RunShorterFirst(const SliceCandidate& a, const SliceCandidate& b) { return a.Length() < b.Length(); }

// By difference, because the tick count wraps.
inline bool OlderAllocFirst(const SliceCandidate& a, const SliceCandidate& b) {
  return static_cast<int32_t>(a.last_alloc_tick - b.last_alloc_tick) < 0;
}

inline bool FewerSourcesFirst(const SliceCandidate& a, const SliceCandidate& b) {
  return a.source_count != b.source_count ? a.source_count < b.source_count : OlderAllocFirst(a, b);
}
