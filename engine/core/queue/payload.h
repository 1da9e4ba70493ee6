// Bytes on their way from one engine thread to another. Received data is moved from its KnlMsg into a DiskRequest and
// counts towards the engine's backlog until it is destroyed, whichever queue holds it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

// What the queues are meant to hold together. The element counts alone would admit 4 GiB of HTTP data.
inline constexpr size_t kBacklogBudgetBytes = 24 << 20;
// In percent: traffic control starts above the first load and stops at the second.
inline constexpr int kTrafficControlStartLoad = 66;
inline constexpr int kTrafficControlStopLoad = 32;

class Payload {
 public:
  Payload() = default;
  explicit Payload(Bytes bytes);
  explicit Payload(ByteSpan bytes) : Payload(ToBytes(bytes)) {}
  Payload(Payload&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  Payload& operator=(Payload&& other) noexcept;
  ~Payload() { Release(); }

  ByteSpan View() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }

 private:
  void Release();

  Bytes bytes_;
};

// The memory or the number of all live payloads, whichever is larger, in percent of its budget.
int BacklogLoad();

// True from the moment the load passes the start mark until it is down to the stop mark. Unlike the task manager's
// check, which runs once a second, this follows every single post.
bool IsBacklogged();
