// The object behind the exported functions: runs one download at a time and outlives it to answer queries. One caller
// thread drives it; Cancel and Report may come from any.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "installer/downloadlib/transfer.h"

class HttpDownloadObject {
 public:
  struct ErrorTexts {
    int code;
    char narrow[512];
    wchar_t wide[512];
  };

  explicit HttpDownloadObject(std::shared_ptr<RequestPool> requests) : requests_(std::move(requests)) {}
  ~HttpDownloadObject();

  // False only while a download still runs.
  bool Start(HttpDownloadCallback callback, void* context, const std::function<DownloadSettings()>& read_settings);
  void Cancel();
  // Waits for the thread and releases what the download held.
  void Wait();
  // Cleans up as soon as the thread has ended.
  HttpObjectState Poll();

  DownloadReport Report() const { return status_.Report(); }
  int SmoothedSpeed();
  // The caller gets pointers into these; they stay as they are until it asks again.
  const ErrorTexts& LastError();
  const ConnectionSpeeds& Speeds();

 private:
  void Launch(DownloadSettings settings);
  bool IsRunning(DWORD wait_ms) const;

  std::shared_ptr<RequestPool> requests_;
  DownloadStatus status_;
  // Keeps the transfer alive under Cancel.
  std::mutex transfer_mutex_;
  std::unique_ptr<Transfer> transfer_;
  UniqueHandle thread_;

  int reported_speed_ = 0;
  ErrorTexts error_texts_{};
  ConnectionSpeeds speeds_;
};
