#include "engine/net/bandwidth_limiter.h"

#include <algorithm>
#include <ctime>

#include "engine/core/log/engine_log.h"

namespace {

constexpr uint32_t kMinimumLimit = 0x4000;
constexpr uint32_t kSegmentSize = 1460;
constexpr int kLargeSocketBuffer = 131072;
constexpr int kSmallSocketBuffer = 4096;

std::atomic<uint16_t> peak_total_speed = 0;
std::atomic<uint16_t> peak_peer_speed = 0;

uint32_t CurrentSecond() { return static_cast<uint32_t>(time(nullptr)); }

uint32_t RaiseToMinimum(uint32_t limit) { return limit == 0 ? 0 : std::max(limit, kMinimumLimit); }

uint32_t ReadSizeFor(uint32_t budget) {
  if (budget > 16384) return 8192;
  if (budget > 8192) return 4096;
  return budget == 0 ? kSegmentSize : std::min(budget, kSegmentSize);
}

}  // namespace

uint32_t CBandwidthLimiter::Channel::AverageSpeed() const {
  uint64_t sum = 0;
  for (const uint32_t bytes : history_) sum += bytes;
  return sum / history_.size();
}

void CBandwidthLimiter::Channel::Reset(uint32_t limit) {
  limit_ = limit;
  budget_ = limit;
  bytes_ = 0;
  over_budget_ = false;
  std::ranges::fill(history_, 0u);
}

void CBandwidthLimiter::Channel::Add(uint32_t bytes) {
  bytes_ += bytes;
  if (limit_ == 0) return;
  if (bytes < budget_) {
    budget_ -= bytes;
  } else {
    budget_ = 0;
    over_budget_ = true;
  }
}

void CBandwidthLimiter::Channel::Roll() {
  const uint32_t used = bytes_.exchange(0);
  for (size_t i = 1; i < history_.size(); ++i) history_[i - 1] = history_[i].load();
  history_.back() = used;

  // What a second took beyond its limit is owed by the next one.
  const uint32_t limit = limit_;
  const uint32_t excess = used - std::min(used, limit);
  budget_ = limit - std::min(excess, limit);
  if (limit == 0 || budget_ != 0) over_budget_ = false;
}

CBandwidthLimiter& CBandwidthLimiter::Instance() {
  static CBandwidthLimiter limiter;
  return limiter;
}

void CBandwidthLimiter::Reset() { SetLimits(0, 0); }

void CBandwidthLimiter::SetLimits(uint32_t upload, uint32_t download) {
  second_ = CurrentSecond();
  upload_.Reset(RaiseToMinimum(upload));
  download_.Reset(RaiseToMinimum(download));
}

void CBandwidthLimiter::RollSecond(uint32_t second) {
  if (second_.exchange(second) == second) return;
  upload_.Roll();
  download_.Roll();
}

void CBandwidthLimiter::SetOverFlag(OverFlag change) {
  Channel& channel = change == OverFlag::SetUpload || change == OverFlag::ClearUpload ? upload_ : download_;
  channel.over_budget_ = change == OverFlag::SetUpload || change == OverFlag::SetDownload;
}

uint32_t CBandwidthLimiter::ClampReceiveSize(uint32_t wanted) const {
  return download_.Limit() == 0 ? wanted : std::min(wanted, ReadSizeFor(download_.Budget()));
}

void SetUploadSpeedLimit(uint32_t bytes_per_second) {
  if (bytes_per_second != GetUploadSpeedLimit()) {
    EngineLog().Info(L"upload speed limit change to %d Byte/s", bytes_per_second);
  }
  CBandwidthLimiter::Instance().Upload().SetLimit(bytes_per_second);
}

void SetDownloadSpeedLimit(uint32_t bytes_per_second) {
  if (bytes_per_second != GetDownloadSpeedLimit()) {
    EngineLog().Info(L"download speed limit change to %d Byte/s", bytes_per_second);
  }
  CBandwidthLimiter::Instance().Download().SetLimit(bytes_per_second);
}

uint32_t GetUploadSpeedLimit() { return CBandwidthLimiter::Instance().Upload().Limit(); }
uint32_t GetDownloadSpeedLimit() { return CBandwidthLimiter::Instance().Download().Limit(); }
void LimiterRollSecond() { CBandwidthLimiter::Instance().RollSecond(CurrentSecond()); }
void LimiterAddUpload(uint32_t bytes) { CBandwidthLimiter::Instance().AddUpload(bytes); }
void LimiterAddDownload(uint32_t bytes) { CBandwidthLimiter::Instance().AddDownload(bytes); }
bool IsUploadOverBudget() { return CBandwidthLimiter::Instance().Upload().IsOverBudget(); }
bool IsDownloadOverBudget() { return CBandwidthLimiter::Instance().Download().IsOverBudget(); }
uint32_t GetUploadAverageSpeed() { return CBandwidthLimiter::Instance().Upload().AverageSpeed(); }
uint32_t GetDownloadAverageSpeed() { return CBandwidthLimiter::Instance().Download().AverageSpeed(); }
uint32_t ClampReceiveSize(uint32_t wanted) { return CBandwidthLimiter::Instance().ClampReceiveSize(wanted); }

int SocketBufferSize() {
  const uint32_t limit = GetDownloadSpeedLimit();
  return limit != 0 && limit < kLargeSocketBuffer ? kSmallSocketBuffer : kLargeSocketBuffer;
}

void RecordPeakSpeeds(uint16_t total, uint16_t peer) {
  peak_total_speed = std::max(peak_total_speed.load(), total);
  peak_peer_speed = std::max(peak_peer_speed.load(), peer);
}

PeakSpeeds GetPeakSpeeds() { return {peak_total_speed, peak_peer_speed}; }
