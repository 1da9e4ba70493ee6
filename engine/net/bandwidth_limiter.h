// Caps the engine's upload and download rates, in bytes per second; a limit of 0 means none. Transports report what
// they move and hold back while a second's budget is spent. Counting and rolling happen on the network thread; limits
// may be set, and everything read, from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class CBandwidthLimiter {
 public:
  enum class OverFlag { SetUpload = 0, ClearUpload = 1, SetDownload = 2, ClearDownload = 3 };

  // One direction of traffic.
  class Channel {
   public:
    uint32_t Limit() const { return limit_; }
    // The budget follows from the next second on.
    void SetLimit(uint32_t limit) { limit_ = limit; }
    uint32_t Budget() const { return budget_; }
    bool IsOverBudget() const { return over_budget_; }
    // Of the last four whole seconds.
    uint32_t AverageSpeed() const;

   private:
    friend class CBandwidthLimiter;

    void Reset(uint32_t limit);
    void Add(uint32_t bytes);
    void Roll();

    std::atomic<uint32_t> limit_ = 0;
    std::atomic<uint32_t> bytes_ = 0;
    std::atomic<uint32_t> budget_ = 0;
    std::atomic<bool> over_budget_ = false;
    std::array<std::atomic<uint32_t>, 4> history_{};
  };

  static CBandwidthLimiter& Instance();

  CBandwidthLimiter() { Reset(); }

  void Reset();
  // Starts afresh with these limits, of which none may be below 16 KiB/s.
  void SetLimits(uint32_t upload, uint32_t download);
  // `second` is what time() gives.
  void RollSecond(uint32_t second);
  void AddUpload(uint32_t bytes) { upload_.Add(bytes); }
  void AddDownload(uint32_t bytes) { download_.Add(bytes); }
  void SetOverFlag(OverFlag change);
  uint32_t ClampReceiveSize(uint32_t wanted) const;

  Channel& Upload() { return upload_; }
  Channel& Download() { return download_; }

 private:
  Channel upload_;
  Channel download_;
  std::atomic<uint32_t> second_ = 0;
};

// The engine's limiter.
void SetUploadSpeedLimit(uint32_t bytes_per_second);
void SetDownloadSpeedLimit(uint32_t bytes_per_second);
uint32_t GetUploadSpeedLimit();
uint32_t GetDownloadSpeedLimit();
void LimiterRollSecond();
void LimiterAddUpload(uint32_t bytes);
void LimiterAddDownload(uint32_t bytes);
bool IsUploadOverBudget();
bool IsDownloadOverBudget();
uint32_t GetUploadAverageSpeed();
uint32_t GetDownloadAverageSpeed();
// How much one read may ask for, so that it does not overrun the budget by much.
uint32_t ClampReceiveSize(uint32_t wanted);
// The size for a TCP socket's buffers: small under a low download limit, which the system's buffering would overrun.
int SocketBufferSize();

// Download speeds in KiB per second.
struct PeakSpeeds {
  uint16_t total;
  uint16_t peer;
};

// Task thread only.
void RecordPeakSpeeds(uint16_t total, uint16_t peer);
PeakSpeeds GetPeakSpeeds();
