#include "engine/core/queue/payload.h"

#include <atomic>

#include "engine/core/queue/msg_queue.h"

namespace {

std::atomic<size_t> g_live_bytes = 0;
std::atomic<int> g_live_payloads = 0;
std::atomic<bool> g_backlogged = false;

}  // namespace

Payload::Payload(Bytes bytes) : bytes_(std::move(bytes)) {
  if (Empty()) return;
  g_live_bytes += bytes_.capacity();
  ++g_live_payloads;
}

Payload& Payload::operator=(Payload&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

void Payload::Release() {
  if (Empty()) return;
  g_live_bytes -= bytes_.capacity();
  --g_live_payloads;
  bytes_ = Bytes{};
}

int BacklogLoad() {
  const int by_bytes = static_cast<int>(g_live_bytes / (kBacklogBudgetBytes / 100));
  return std::max(by_bytes, g_live_payloads * 100 / kQueueCapacity);
}

bool IsBacklogged() {
  const int load = BacklogLoad();
  if (load > kTrafficControlStartLoad) g_backlogged = true;
  if (load <= kTrafficControlStopLoad) g_backlogged = false;
  return g_backlogged;
}
