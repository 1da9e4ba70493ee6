// What the logic of a uTP connection is given in place of a clock and the engine's configuration.
#pragma once

#include <cstdint>

struct UtpTime {
  uint32_t ms = 0;  // Wraps.
  uint64_t us = 0;

  bool HasReached(uint32_t deadline_ms) const { return static_cast<int32_t>(ms - deadline_ms) >= 0; }
};

struct UtpSettings {
  int32_t delay_target_us = 100000;
  uint32_t min_rto_ms = 500;
  uint32_t timeout_ms = 30000;
  uint32_t traversal_retries = 3;
  uint32_t traversal_base_ms = 2500;
  uint32_t window_factor_percent = 100;
  uint32_t duplicate_acks = 3;
  uint32_t fast_resends = 4;
  uint32_t window_gain_per_rtt = 3000;
  uint32_t delayed_ack_bytes = 4100;
  uint32_t delayed_ack_ms = 5;
  uint32_t resend_base_ms = 2000;
  uint32_t keep_alive_ms = 30000;
  bool verbose = false;
};

enum class UtpCloseReason : uint32_t {
  Closed = 0,  // By the engine, by the peer's fin, or for a fault in the stream.
  PassiveConnectFailed = 60001,
  ConnectTimeout = 60002,
  BadExtension = 60003,
  Refused = 60005,
  Reset = 60006,
  Timeout = 60007,
};
