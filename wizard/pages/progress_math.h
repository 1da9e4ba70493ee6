// The arithmetic behind the install page's bar: downloads share its first 90%, the installers get the rest.
#pragma once

#include <cstdint>

#include "engine/core/p2sp_task_info.h"

// 0..100; 0 while the size is unknown.
int FilePercent(uint64_t received, uint64_t file_size);
// The bar while task `task_index` of `task_count` downloads.
int DownloadPhasePercent(int file_percent, int task_index, int task_count);
// The bar when the package of that task needed no download.
int InstallStartPercent(int task_index, int task_count);
// The bar's next position, asked once a second, after `seconds` of waiting for installers only.
int FinalPhasePercent(int position, int seconds);

// Peers and HTTP together, in whole KB per second.
uint32_t DownloadSpeedKb(const P2SPTaskInfo& info);
