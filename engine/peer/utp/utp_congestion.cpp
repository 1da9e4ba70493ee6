#include "engine/peer/utp/utp_congestion.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kMinWindow = 10;
constexpr uint32_t kMinQuotaCap = kUtpPacketSize * 5;
constexpr uint32_t kAssumedRttMs = 50;
constexpr uint32_t kConnectTimeoutMs = 1500;
constexpr int32_t kDefaultDelayTargetUs = 100000;
constexpr uint32_t kMaxClockDriftUs = 10000;
constexpr uint32_t kWindowUnusedMs = 300;
constexpr uint32_t kDecayIntervalMs = 100;
constexpr uint32_t kDecayPercent = 78;
constexpr uint32_t kZeroWindowProbeMs = 15000;
constexpr uint32_t kProbeWindow = 300;

}  // namespace

UtpCongestion::UtpCongestion(const UtpSettings& settings, UtpTime now)
    : settings_(settings), last_maxed_out_window_(now.ms), last_refill_ms_(now.ms) {}

void UtpCongestion::RefillQuota(UtpTime now) {
  const uint32_t elapsed_ms = now.ms - last_refill_ms_;
  if (elapsed_ms == 0) return;
  last_refill_ms_ = now.ms;

  const uint32_t min_rtt_ms = rtt_history_.Base() != 0 ? rtt_history_.Base() : kAssumedRttMs;
  int64_t earned = int64_t{max_window_} * elapsed_ms * kQuotaPerByte / min_rtt_ms;
  // A pause must not pay for a burst: it earns only a hundredth of a window.
  if (earned > std::max(max_window_, settings_.window_gain_per_rtt) * kQuotaPerByte) earned = max_window_;
  quota_ = std::min<int64_t>(quota_ + earned, INT32_MAX);
}

void UtpCongestion::CapQuota() { CapQuotaAt(max_window_ * 6 / 8); }

void UtpCongestion::CapQuotaAt(uint32_t bytes) {
  quota_ = std::min(quota_, std::max(bytes, kMinQuotaCap) * kQuotaPerByte);
}

void UtpCongestion::RaiseQuotaTo(uint32_t bytes) { quota_ = std::max(quota_, bytes * kQuotaPerByte); }

uint32_t UtpCongestion::MaxSend() const { return std::min({max_window_, kUtpBufferLimit, peer_window_}); }

bool UtpCongestion::IsWritable(uint32_t payload, UtpTime now) {
  if (payload == 0) payload = kUtpPacketSize;
  if (cur_window_ + kUtpPacketSize >= max_window_) last_maxed_out_window_ = now.ms;
  if (!QuotaCovers(payload)) return false;
  // A window that has shrunk below one packet still lets one through at a time, paced by the quota.
  return cur_window_ + payload <= MaxSend() || (max_window_ < payload && cur_window_ == 0);
}

void UtpCongestion::OnSent(uint32_t payload, bool first_time) {
  cur_window_ += payload;
  if (first_time && MaxSend() < kUtpPacketSize) quota_ -= payload * kQuotaPerByte;
}

void UtpCongestion::SetPeerWindow(uint32_t window, UtpTime now) {
  peer_window_ = window;
  if (window == 0) zero_window_probe_ms_ = now.ms + kZeroWindowProbeMs;
}

void UtpCongestion::ProbeZeroWindow(UtpTime now) {
  if (peer_window_ == 0 && now.HasReached(zero_window_probe_ms_)) peer_window_ = kProbeWindow;
}

void UtpCongestion::AddRttSample(uint32_t rtt_ms, UtpTime now) {
  if (rtt_ms_ == 0) {
    rtt_ms_ = rtt_ms;
    rtt_var_ms_ = static_cast<int32_t>(rtt_ms / 2);
  } else {
    rtt_var_ms_ += (std::abs(static_cast<int32_t>(rtt_ms_ - rtt_ms)) - rtt_var_ms_) / 4;
    rtt_ms_ = rtt_ms_ - rtt_ms_ / 8 + rtt_ms / 8;
  }
  rtt_history_.Add(rtt_ms, now.ms);
  rto_ms_ = std::max(rtt_ms_ + 4 * static_cast<uint32_t>(rtt_var_ms_), settings_.min_rto_ms);
}

void UtpCongestion::AddTheirDelay(uint32_t delay_us, UtpTime now) {
  const bool had_samples = their_delay_.HasSamples();
  const uint32_t old_base = their_delay_.Base();
  their_delay_.Add(delay_us, now.ms);
  // When the way here seems to get shorter, the clocks are drifting, and the way there seems longer by as much.
  const uint32_t fall = old_base - their_delay_.Base();
  if (had_samples && fall <= kMaxClockDriftUs) our_delay_.Shift(fall);
}

UtpCongestion::WindowUpdate UtpCongestion::UpdateWindow(uint32_t acked_bytes, uint64_t min_rtt_us, UtpTime now) {
  const auto our_delay_us = static_cast<uint32_t>(std::min<uint64_t>(our_delay_.Value(), min_rtt_us));
  const int32_t target_us = settings_.delay_target_us > 0 ? settings_.delay_target_us : kDefaultDelayTargetUs;
  const int64_t off_target_us = int64_t{target_us} - our_delay_us;

  const double window_factor =
      static_cast<double>(std::min(acked_bytes, max_window_)) / std::max(acked_bytes, max_window_);
  const double delay_factor = static_cast<double>(off_target_us) / target_us;
  double gain = settings_.window_gain_per_rtt * window_factor * delay_factor;
  if (gain > 0) {
    if (now.ms - last_maxed_out_window_ > kWindowUnusedMs) gain /= 2;
    gain *= settings_.window_factor_percent / 100.0;
  }
  max_window_ = static_cast<uint32_t>(std::clamp<double>(max_window_ + gain, kMinWindow, kUtpBufferLimit));
  return {our_delay_us, static_cast<int32_t>(off_target_us), static_cast<int32_t>(std::max<double>(gain, INT32_MIN))};
}

bool UtpCongestion::DecayWindow(UtpTime now) {
  if (last_decay_ms_ && now.ms - *last_decay_ms_ < kDecayIntervalMs) return false;
  last_decay_ms_ = now.ms;
  max_window_ = std::max(max_window_ * kDecayPercent / 100, kMinWindow);
  return true;
}

void UtpCongestion::StartConnectTimeout(UtpTime now) { SetTimeout(kConnectTimeoutMs, now); }

void UtpCongestion::SetTimeout(uint32_t timeout_ms, UtpTime now) {
  timeout_ms_ = timeout_ms;
  timeout_deadline_ms_ = now.ms + timeout_ms;
}

uint32_t UtpCongestion::NextTimeoutMs() const {
  return timeout_ms_ < 2 * settings_.resend_base_ms ? timeout_ms_ * 2 : timeout_ms_ + settings_.resend_base_ms;
}

bool UtpCongestion::BackOff(UtpTime now) {
  if (NextTimeoutMs() >= settings_.timeout_ms) {
    CapQuotaAt(max_window_ / 2);
    return false;
  }
  SetTimeout(NextTimeoutMs(), now);
  max_window_ = kUtpPacketSize;
  RaiseQuotaTo(kUtpPacketSize);
  return true;
}
