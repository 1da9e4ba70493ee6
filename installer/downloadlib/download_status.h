// What the download thread tells the caller: by callback as it happens, and in a record that the queries read.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "installer/downloadlib/download_error.h"
#include "installer/downloadlib/download_settings.h"

struct ConnectionSpeeds {
  int overall_average = 0;
  int overall_current = 0;
  int count = 0;
  std::array<int, kMaxConnections> averages{};
  std::array<int, kMaxConnections> currents{};
};

struct DownloadReport {
  uint64_t content_length = 0;
  uint64_t received = 0;
  uint64_t resumed = 0;
  ConnectionSpeeds speeds;
  int server_count = 0;
  std::array<HttpPeerRecord, kMaxServers> peers{};
  std::optional<Md5Digest> md5;
};

// Written by one thread at a time, read from any.
class DownloadStatus {
 public:
  void Begin(HttpDownloadCallback callback, void* context);

  // Stores the state and tells the callback about any but Starting.
  void SetState(HttpObjectState state, const char* value = nullptr);
  HttpObjectState State() const { return state_; }
  bool CallbackCancelled() const { return callback_cancelled_; }

  void SetReport(const DownloadReport& report);
  DownloadReport Report() const;
  void SetError(DownloadError error);
  DownloadError Error() const;

 private:
  HttpDownloadCallback callback_ = nullptr;
  void* context_ = nullptr;
  bool callback_cancelled_ = false;
  std::atomic<HttpObjectState> state_ = HttpObjectState::Starting;

  mutable std::mutex mutex_;
  DownloadReport report_;
  DownloadError error_;
};
