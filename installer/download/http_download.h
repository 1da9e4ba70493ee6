// The installer's handle on the HTTP download library: one download at a time, over one connection. Used from one
// thread at a time, except that Unload may interrupt a blocking Download on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_handle.h"
#include "engine/core/p2sp_task_info.h"
#include "installer/downloadlib/http_download_api.h"

// The ended states are what GetStatus reports as byFinishStatus.
enum class HttpDownloadState : uint8_t {
  Idle = 0,
  Finished = 1,
  Failed = 2,
  ConnectTimeout = 3,
  Downloading = 5,
  Connecting = 6,
};

class CHttpDownload {
 public:
  static constexpr int kNoTimeout = -1;

  CHttpDownload() = default;
  CHttpDownload(const CHttpDownload&) = delete;
  CHttpDownload& operator=(const CHttpDownload&) = delete;
  ~CHttpDownload() { Unload(); }

  bool Load(const std::wstring& library_path);
  // Ends a download that still runs.
  void Unload();
  // Has a blocking Download on another thread end within one of its polls. Load clears the request.
  void RequestCancel() { cancel_requested_ = true; }

  // Blocks until the download has ended. `url` may be a list of addresses separated by ";".
  bool Download(const std::wstring& url, const std::wstring& file, int timeout_ms);
  bool IsTimedOut() const { return timed_out_; }

  // Downloads in the background. The time-out applies only until the first answer. After a failure, GetStatus reports a
  // failed download.
  bool Start(const std::wstring& url, const std::wstring& file, int timeout_seconds, uint64_t expected_size);
  int GetStatus(P2SPTaskInfo& info);
  void Cancel();

  // The library's verdict on the last download that ended by itself.
  int LastErrorCode() const { return last_error_code_; }
  const std::wstring& LastErrorText() const { return last_error_text_; }
  // Bytes per second as of the last GetStatus.
  int AverageSpeed() const { return average_speed_; }
  int CurrentSpeed() const { return current_speed_; }

 private:
  struct EntryPoints {
    decltype(HttpCreateDownloadObj)* create;
    decltype(HttpDeleteDownloadObj)* destroy;
    decltype(HttpInitDownPara)* init_params;
    decltype(HttpDownload)* download;
    decltype(HttpCancel)* cancel;
    decltype(HttpWait)* wait;
    decltype(HttpResetAll)* reset_all;
    decltype(HttpGetState)* get_state;
    decltype(HttpGetConnectState)* get_connect_state;
    decltype(HttpGetContentLength)* get_content_length;
    decltype(HttpGetReceivedLength)* get_received_length;
    decltype(HttpGetLastErrorW)* get_last_error;
    decltype(HttpDownloadExW)* download_ex;
    decltype(HttpGetCurrentSpeed)* get_current_speed;
    decltype(HttpGetResumedLength)* get_resumed_length;
  };

  bool IsUsable() const;
  bool Begin(const std::wstring& url, const std::wstring& file);
  HttpObjectState LibraryState() const;
  bool FetchVerdict();
  void UpdateState();
  bool IsRunning() const;

  UniqueModule library_;
  EntryPoints api_{};
  HttpDownloadObject* object_ = nullptr;
  std::atomic<bool> blocking_ = false;
  std::atomic<bool> cancel_requested_ = false;
  bool timed_out_ = false;

  HttpDownloadState state_ = HttpDownloadState::Idle;
  DWORD start_tick_ = 0;
  std::optional<uint64_t> timeout_ms_;
  uint64_t expected_size_ = 0;
  int average_speed_ = 0;
  int current_speed_ = 0;
  int last_error_code_ = 0;
  std::wstring last_error_text_;
};
