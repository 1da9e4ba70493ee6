#include "engine/core/util/random.h"

#include <atomic>
#include <cstdlib>

#include "common/win32.h"

int32_t Random32() {
  // The C runtime keeps one generator for each thread; an unseeded one would give every machine the same numbers.
  thread_local bool seeded = false;
  if (!seeded) std::srand(static_cast<unsigned>(__builtin_ia32_rdtsc()));
  seeded = true;
  const int high = std::rand();
  return (high << 16) + std::rand();
}

int32_t RandomPort() { return (Random32() & 0x3FFF) | 0x4000; }

uint32_t PickPolicy(uint32_t count) {
  static std::atomic<uint32_t> previous_draw = 8996;
  if (count == 0) return 0;
  std::srand(GetTickCount() + previous_draw + count);
  const uint32_t draw = std::rand();
  previous_draw = draw;
  return draw % count;
}
