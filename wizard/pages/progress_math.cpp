#include "wizard/pages/progress_math.h"

#include <algorithm>

namespace {

constexpr int kDownloadPhaseEnd = 90;
constexpr uint64_t kLargeFileSize = 100 * 1024 * 1024;
constexpr int kSecondsPerSpeedUp = 14;

}  // namespace

int FilePercent(uint64_t received, uint64_t file_size) {
  if (file_size == 0) return 0;
  const uint64_t percent = file_size >= kLargeFileSize ? received / (file_size / 100) : received * 100 / file_size;
  return std::min<uint64_t>(percent, 100);
}

int DownloadPhasePercent(int file_percent, int task_index, int task_count) {
  return std::clamp((file_percent + task_index * 100) / task_count * 9 / 10, 0, kDownloadPhaseEnd);
}

int InstallStartPercent(int task_index, int task_count) {
  return std::min(kDownloadPhaseEnd, (task_index * 100 + 100) / task_count);
}

int FinalPhasePercent(int position, int seconds) { return std::clamp(position + seconds / kSecondsPerSpeedUp, 0, 100); }

uint32_t DownloadSpeedKb(const P2SPTaskInfo& info) {
  return (uint64_t{info.nPeerDownSpeed} + info.nHttpDownSpeed) / 1024;
}
