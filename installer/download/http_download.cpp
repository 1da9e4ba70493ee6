#include "installer/download/http_download.h"

#include "common/encoding.h"
#include "common/files.h"
#include "common/scope_exit.h"

namespace {

constexpr DWORD kPollMs = 100;
constexpr DWORD kUnloadPollMs = 110;

// The library takes ANSI paths, and a conversion that substitutes look-alike characters would name another file. The
// folder's short name often gets round characters that the code page lacks.
std::optional<std::string> ExactAnsiPath(const std::wstring& path) {
  wchar_t short_folder[MAX_PATH]{};
  const DWORD length = GetShortPathNameW(FolderOf(path).c_str(), short_folder, MAX_PATH);
  const bool has_short_form = length > 0 && length < MAX_PATH;
  for (const std::wstring& form : {path, has_short_form ? JoinPath(short_folder, FileNameOf(path)) : path}) {
    std::string narrow = ToAnsi(form);
    if (FromAnsi(narrow) == form) return narrow;
  }
  return std::nullopt;
}

}  // namespace

bool CHttpDownload::Load(const std::wstring& library_path) {
  Unload();
  library_.Reset(LoadLibraryW(library_path.c_str()));
  if (!library_) return false;
  cancel_requested_ = false;

  const auto find = [&]<typename Function>(Function*& entry, const char* name) {
    entry = FindExport<Function>(library_.Get(), name);
  };
  find(api_.create, "HttpCreateDownloadObj");
  find(api_.destroy, "HttpDeleteDownloadObj");
  find(api_.init_params, "HttpInitDownPara");
  find(api_.download, "HttpDownload");
  find(api_.cancel, "HttpCancel");
  find(api_.wait, "HttpWait");
  find(api_.reset_all, "HttpResetAll");
  find(api_.get_state, "HttpGetState");
  find(api_.get_connect_state, "HttpGetConnectState");
  find(api_.get_content_length, "HttpGetContentLength");
  find(api_.get_received_length, "HttpGetReceivedLength");
  find(api_.get_last_error, "HttpGetLastErrorW");
  find(api_.download_ex, "HttpDownloadExW");
  find(api_.get_current_speed, "HttpGetCurrentSpeed");
  find(api_.get_resumed_length, "HttpGetResumedLength");
  return true;
}

void CHttpDownload::Unload() {
  cancel_requested_ = true;
  while (blocking_) Sleep(kUnloadPollMs);
  Cancel();
  api_ = {};
  library_.Reset();
}

bool CHttpDownload::Download(const std::wstring& url, const std::wstring& file, int timeout_ms) {
  timed_out_ = false;
  // Raised before the cancel request is read: either Unload waits for this call, or this call sees the request.
  blocking_ = true;
  const ScopeExit unblock{[this] { blocking_ = false; }};
  if (cancel_requested_ || object_) return false;

  const ScopeExit release{[this] { Cancel(); }};
  const DWORD start = GetTickCount();
  if (!Begin(url, file)) return false;
  for (;;) {
    Sleep(kPollMs);
    if (cancel_requested_) return false;
    timed_out_ = timeout_ms >= 0 && GetTickCount() - start > static_cast<DWORD>(timeout_ms);
    if (timed_out_) return false;
    if (LibraryState() == HttpObjectState::Ended) return FetchVerdict();
  }
}

bool CHttpDownload::Start(const std::wstring& url, const std::wstring& file, int timeout_seconds,
                          uint64_t expected_size) {
  if (object_) return false;
  timeout_ms_ = timeout_seconds >= 0 ? std::optional{uint64_t{1000} * timeout_seconds} : std::nullopt;
  start_tick_ = GetTickCount();
  expected_size_ = expected_size;
  state_ = Begin(url, file) ? HttpDownloadState::Connecting : HttpDownloadState::Failed;
  return IsRunning();
}

int CHttpDownload::GetStatus(P2SPTaskInfo& info) {
  info.nRecvSize = info.nSessionRecvSize = info.nPeerUpSize = 0;
  current_speed_ = 0;
  if (object_) {
    UpdateState();
    current_speed_ = api_.get_current_speed(object_);
    const uint64_t resumed = api_.get_resumed_length(object_);
    info.nRecvSize = api_.get_received_length(object_);
    info.nSessionRecvSize = info.nRecvSize - std::min(resumed, uint64_t{info.nRecvSize});
  }
  info.nFileSize = expected_size_;
  info.nHttpDownSpeed = state_ == HttpDownloadState::Finished ? 0 : current_speed_;

  const DWORD elapsed_ms = GetTickCount() - start_tick_;
  if (elapsed_ms >= 1000) average_speed_ = static_cast<int>(info.nSessionRecvSize / (elapsed_ms / 1000));
  if (state_ == HttpDownloadState::Connecting && timeout_ms_ && elapsed_ms > *timeout_ms_) {
    state_ = HttpDownloadState::ConnectTimeout;
    Cancel();
  }
  info.byFinishStatus = IsRunning() ? FinishStatus::Running : static_cast<FinishStatus>(state_);
  return 1;
}

void CHttpDownload::Cancel() {
  if (!object_) return;
  api_.cancel(object_);
  api_.wait(object_);
  api_.destroy(std::exchange(object_, nullptr));
  if (IsRunning()) state_ = HttpDownloadState::Failed;
}

bool CHttpDownload::IsUsable() const {
  return api_.create && api_.destroy && api_.download && api_.cancel && api_.wait && api_.get_state &&
         api_.get_content_length && api_.get_received_length && api_.get_resumed_length && api_.get_last_error &&
         api_.get_current_speed;
}

bool CHttpDownload::Begin(const std::wstring& url, const std::wstring& file) {
  const auto path = ExactAnsiPath(file);
  if (!path || !IsUsable()) return false;
  const std::string addresses = ToAnsi(url);
  const HttpDownloadParams params{.path = path->c_str(), .addresses = addresses.c_str(), .connections = 1};
  object_ = api_.create();
  return object_ && api_.download(object_, &params, nullptr) != 0;
}

HttpObjectState CHttpDownload::LibraryState() const {
  int code = 0;
  const char* text = nullptr;
  return api_.get_state(object_, &code, &text);
}

bool CHttpDownload::FetchVerdict() {
  const wchar_t* text = nullptr;
  last_error_code_ = api_.get_last_error(object_, &text);
  last_error_text_ = text ? text : L"";
  return last_error_code_ == 0;
}

void CHttpDownload::UpdateState() {
  if (!IsRunning()) return;
  switch (LibraryState()) {
    case HttpObjectState::Starting:
      // The library starts over after a broken transfer; a server that has answered once was reached in time.
      if (state_ != HttpDownloadState::Downloading) state_ = HttpDownloadState::Connecting;
      break;
    case HttpObjectState::Responded:
    case HttpObjectState::Receiving:
      if (state_ == HttpDownloadState::Connecting) expected_size_ = api_.get_content_length(object_);
      state_ = HttpDownloadState::Downloading;
      break;
    case HttpObjectState::Ended:
      state_ = FetchVerdict() ? HttpDownloadState::Finished : HttpDownloadState::Failed;
      // A quick download can end between two polls, before its length was seen.
      if (state_ == HttpDownloadState::Finished) expected_size_ = api_.get_received_length(object_);
      break;
    default:
      break;
  }
}

bool CHttpDownload::IsRunning() const {
  return state_ == HttpDownloadState::Connecting || state_ == HttpDownloadState::Downloading;
}
