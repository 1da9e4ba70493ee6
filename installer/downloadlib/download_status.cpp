#include "installer/downloadlib/download_status.h"

void DownloadStatus::Begin(HttpDownloadCallback callback, void* context) {
  callback_ = callback;
  context_ = context;
  callback_cancelled_ = false;
  SetState(HttpObjectState::Starting);
  SetReport({});
  SetError({});
}

void DownloadStatus::SetState(HttpObjectState state, const char* value) {
  state_ = state;
  if (callback_ && state != HttpObjectState::Starting && callback_(context_, state, value) == 0) {
    callback_cancelled_ = true;
  }
}

void DownloadStatus::SetReport(const DownloadReport& report) {
  const std::lock_guard lock{mutex_};
  report_ = report;
}

DownloadReport DownloadStatus::Report() const {
  const std::lock_guard lock{mutex_};
  return report_;
}

void DownloadStatus::SetError(DownloadError error) {
  const std::lock_guard lock{mutex_};
  error_ = std::move(error);
}

DownloadError DownloadStatus::Error() const {
  const std::lock_guard lock{mutex_};
  return error_;
}
