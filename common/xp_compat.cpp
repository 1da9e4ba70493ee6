// The C++ runtime imports GetTickCount64, which Windows XP lacks; the loader would refuse the whole program. Defining
// the import slot here keeps the name out of the import table.
#include <atomic>
#include <cstdint>

#include "common/win32.h"

namespace {

ULONGLONG WINAPI TickCount64() {
  static std::atomic<uint64_t> latest{0};
  uint64_t seen = latest.load();
  for (;;) {
    const uint64_t now = seen + (GetTickCount() - static_cast<DWORD>(seen));
    if (latest.compare_exchange_weak(seen, now)) return now;
  }
}

}  // namespace

extern "C" {
int direder_xp_compat;
ULONGLONG(WINAPI* tick_count_64_slot)() asm("__imp__GetTickCount64@0") = TickCount64;
}
