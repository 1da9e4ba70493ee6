// What one download was asked to do, copied out of the caller's block.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/md5_core.h"
#include "installer/downloadlib/http_download_api.h"

inline constexpr int kMaxConnections = 10;
inline constexpr int kMaxServers = 10;

struct DownloadSettings {
  std::wstring path;
  std::string addresses;
  int connections = 0;
  uint64_t expected_size = 0;
  bool lay_out_in_advance = false;
  std::optional<Md5Digest> md5;
  bool resume = false;
  std::string resume_tag;
  std::string user_agent;
  std::vector<std::string> extra_headers;  // each with its line end
  uint32_t failure_limit = 0;
  HWND owner = nullptr;
};

// These throw a DownloadError for a block that they refuse.
DownloadSettings ReadSettings(const HttpDownloadParams& params);
DownloadSettings ReadSettings(const HttpDownloadDescriptor& descriptor);
DownloadSettings ReadSettings(const HttpDownloadDescriptorW& descriptor);
