// How much a uTP connection may send and when it gives a packet up for lost: a delay-based window in the manner of
// LEDBAT (RFC 6817), a send quota and the retransmission timer. It knows byte counts and times, but no packets.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/peer/utp/delay_history.h"
#include "engine/peer/utp/utp_packet.h"
#include "engine/peer/utp/utp_types.h"

inline constexpr uint32_t kUtpBufferLimit = 3670016;

class UtpCongestion {
 public:
  struct WindowUpdate {
    uint32_t our_delay_us;
    int32_t off_target_us;
    int32_t gain;
  };

  UtpCongestion(const UtpSettings& settings, UtpTime now);

  void RefillQuota(UtpTime now);
  void CapQuota();
  void RaiseQuotaTo(uint32_t bytes);
  bool QuotaCovers(uint32_t bytes) const { return quota_ / kQuotaPerByte >= bytes; }

  // Whether so much payload may go out now; 0 asks for a full packet.
  bool IsWritable(uint32_t payload, UtpTime now);
  // The payload joins the bytes on the wire, or leaves them because it was acknowledged or is taken for lost.
  void OnSent(uint32_t payload, bool first_time);
  void OnLeftWire(uint32_t payload) { cur_window_ -= payload; }

  void SetPeerWindow(uint32_t window, UtpTime now);
  void ProbeZeroWindow(UtpTime now);

  void AddRttSample(uint32_t rtt_ms, UtpTime now);
  void AddTheirDelay(uint32_t delay_us, UtpTime now);
  void AddOurDelay(uint32_t delay_us, UtpTime now) { our_delay_.Add(delay_us, now.ms); }
  WindowUpdate UpdateWindow(uint32_t acked_bytes, uint64_t min_rtt_us, UtpTime now);
  bool DecayWindow(UtpTime now);

  void StartConnectTimeout(UtpTime now);
  void RestartTimeout(UtpTime now) { SetTimeout(rto_ms_, now); }
  bool IsTimeoutDue(UtpTime now) const { return now.HasReached(timeout_deadline_ms_); }
  uint32_t NextTimeoutMs() const;
  // Lengthens the time-out and starts over with a window of one packet; false when it is time to give up.
  bool BackOff(UtpTime now);

  uint32_t CurWindow() const { return cur_window_; }
  uint32_t MaxWindow() const { return max_window_; }
  // In hundredths of a byte.
  int32_t Quota() const { return static_cast<int32_t>(quota_); }
  uint32_t RttMs() const { return rtt_ms_; }
  uint32_t TimeoutMs() const { return timeout_ms_; }
  uint32_t OurDelayUs() const { return our_delay_.Value(); }
  uint32_t TheirDelayUs() const { return their_delay_.Value(); }

 private:
  static constexpr int64_t kQuotaPerByte = 100;

  uint32_t MaxSend() const;
  void CapQuotaAt(uint32_t bytes);
  void SetTimeout(uint32_t timeout_ms, UtpTime now);

  const UtpSettings settings_;

  uint32_t cur_window_ = 0;
  uint32_t max_window_ = kUtpPacketSize;
  uint32_t peer_window_ = 76500;
  uint32_t zero_window_probe_ms_ = 0;
  uint32_t last_maxed_out_window_;
  std::optional<uint32_t> last_decay_ms_;

  int64_t quota_ = 30000;
  uint32_t last_refill_ms_;

  uint32_t rtt_ms_ = 0;
  int32_t rtt_var_ms_ = 800;
  uint32_t rto_ms_ = 3000;
  uint32_t timeout_ms_ = 0;
  uint32_t timeout_deadline_ms_ = 0;

  DelayHistory rtt_history_;
  DelayHistory our_delay_;    // Of our datagrams, as the peer measured it.
  DelayHistory their_delay_;  // Of the peer's datagrams, as we measured it.
};
