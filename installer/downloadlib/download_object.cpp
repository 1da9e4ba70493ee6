#include "installer/downloadlib/download_object.h"

#include <cerrno>
#include <cstdlib>

#include "common/encoding.h"
#include "common/text.h"
#include "common/thread.h"

HttpDownloadObject::~HttpDownloadObject() {
  Cancel();
  Wait();
}

bool HttpDownloadObject::Start(HttpDownloadCallback callback, void* context,
                               const std::function<DownloadSettings()>& read_settings) {
  if (IsRunning(0)) return false;
  Wait();
  reported_speed_ = 0;
  try {
    status_.Begin(callback, context);
    Launch(read_settings());
    return true;
  } catch (const DownloadError& error) {
    status_.SetError(error);
  } catch (const std::bad_alloc&) {
    status_.SetError(OutOfMemory(ENOMEM));
  }
  status_.SetState(HttpObjectState::Ended);
  return true;
}

void HttpDownloadObject::Launch(DownloadSettings settings) {
  auto transfer = std::make_unique<Transfer>(std::move(settings), status_, *requests_);
  const std::lock_guard lock{transfer_mutex_};
  thread_ = StartThread([running = transfer.get()] { running->Run(); });
  if (!thread_) throw DownloadError{kErrorCannotStart, L"创建下载线程失败"};
  transfer_ = std::move(transfer);
}

void HttpDownloadObject::Cancel() {
  const std::lock_guard lock{transfer_mutex_};
  if (transfer_) transfer_->Cancel();
}

void HttpDownloadObject::Wait() {
  if (!thread_) return;
  WaitForSingleObject(thread_.Get(), INFINITE);
  thread_.Reset();
  const std::lock_guard lock{transfer_mutex_};
  transfer_.reset();
  requests_->AwaitCallbacks();
}

HttpObjectState HttpDownloadObject::Poll() {
  if (IsRunning(1)) {
    const HttpObjectState state = status_.State();
    return state == HttpObjectState::Ended ? HttpObjectState::Ending : state;
  }
  Wait();
  return HttpObjectState::Ended;
}

bool HttpDownloadObject::IsRunning(DWORD wait_ms) const {
  return thread_ && WaitForSingleObject(thread_.Get(), wait_ms) == WAIT_TIMEOUT;
}

int HttpDownloadObject::SmoothedSpeed() {
  constexpr int kTolerancePercent = 5;
  const int measured = Report().speeds.overall_current;
  const int64_t reported = std::max(reported_speed_, 1);
  if (std::abs(measured - reported) * 100 > reported * kTolerancePercent) reported_speed_ = measured;
  return reported_speed_;
}

const HttpDownloadObject::ErrorTexts& HttpDownloadObject::LastError() {
  DownloadError error = status_.Error();
  // Cut whole characters, so that the narrow text does not end in half of one.
  error.text.resize(std::min(error.text.size(), std::size(error_texts_.wide) - 1));
  std::string narrow;
  while ((narrow = ToCodePage(error.text, kCodePageGbk)).size() >= std::size(error_texts_.narrow)) {
    error.text.pop_back();
  }
  error_texts_.code = error.code;
  CopyText(error_texts_.narrow, narrow);
  CopyText(error_texts_.wide, error.text);
  return error_texts_;
}

const ConnectionSpeeds& HttpDownloadObject::Speeds() { return speeds_ = Report().speeds; }
