#include "engine/core/task/track_uploader.h"

#include <zlib.h>

#include <ctime>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "deployment.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/track_log.h"
#include "engine/core/util/peer_id.h"
#include "engine/http/http_connection.h"
#include "engine/http/proxy/proxy_mgr.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 30000;
constexpr uint32_t kSendTimeoutMs = 300000;

void WriteLocalCopy(const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring path =
      Format(L"%s\\ViziVozizoViv\\track-%04d%02d%02d%02d%02d%02d.%03d.log", EnginePaths.module_directory, now.wYear,
             now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const std::time_t seconds = std::time(nullptr);
  WriteWholeFile(path, AsBytes(Format("[%s] %s\r\n", std::ctime(&seconds), text)));
}

// Nothing when the result would be longer than the text.
std::optional<std::string> Compress(const std::string& text) {
  std::string packed(text.size(), '\0');
  uLongf size = packed.size();
  const int result =
      compress2(reinterpret_cast<Bytef*>(packed.data()), &size, AsBytes(text).data(), text.size(), Z_BEST_COMPRESSION);
  if (result != Z_OK || size == 0) return std::nullopt;
  packed.resize(size);
  return packed;
}

}  // namespace

CTrackUploader& CTrackUploader::Instance() {
  // Never destroyed: a host that exits without Uninit leaves the thread running.
  static CTrackUploader* const instance = new CTrackUploader;
  return *instance;
}

void CTrackUploader::Stop() {
  const std::lock_guard lock{thread_mutex_};
  running_ = false;
  if (!thread_.joinable()) return;
  queue_.Close();
  SetEvent(wake_event_.Get());
  thread_.join();
  wake_event_.Reset();
}

void CTrackUploader::Submit(uint32_t task_id) {
  CTrackLog& log = CTrackLog::Instance();
  if (log.IsEnabled(task_id) && EnsureThread()) queue_.Push(log.GetText(task_id));
}

bool CTrackUploader::EnsureThread() {
  const std::lock_guard lock{thread_mutex_};
  if (!running_) return false;
  if (thread_.joinable()) return true;

  wake_event_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake_event_ || !queue_.Init(kQueueCapacity)) return false;
  try {
    thread_ = std::thread{&CTrackUploader::UploaderLoop, this};
  } catch (const std::system_error&) {
    queue_.Close();
  }
  return thread_.joinable();
}

void CTrackUploader::UploaderLoop() {
  for (std::string text; queue_.Pop(INFINITE, text) && running_;) Upload(text, wake_event_.Get(), /*compress=*/true);
}

bool CTrackUploader::Upload(const std::string& text, HANDLE wake_event, bool compress) {
  if (EngineSettings.track_file) WriteLocalCopy(text);
  const std::optional<std::string> body = compress ? Compress(text) : text;
  const UniqueHandle done_event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  if (!body || !done_event) return false;
  const NameValuePair form[] = {{"md5", deployment::kTrackLogToken}, {"cpsign", compress ? "1" : "0"}, {"info", *body}};

  const std::wstring url = Format(L"http://%s/uplog.php?ver=%d", deployment::kTrackLogHostW, kEngineVersion);
  const std::optional<ProxyRecord> proxy = CProxyMgr::Instance().GetProxyAddrW(url, deployment::kTrackLogHostW);
  HttpConnection connection;
  if (proxy && !connection.SetProxy(*proxy)) return false;
  connection.SetNotifyEvent(done_event.Get());
  // A server that takes the form and never answers would hold every later upload.
  connection.SetTimeout(kConnectTimeoutMs, kSendTimeoutMs, ActivePolicy[Policy::TASKTIMEOUT] * 1000);
  // With no task's id, the connection's messages to the task thread are dropped.
  if (connection.Init(url, 0, 0, 0) && connection.AsyncConnect() && connection.Post(form)) {
    const HANDLE events[] = {wake_event, done_event.Get()};
    while (running_ && connection.GetState() <= HttpConnectionState::RequestSent) {
      if (WaitForMultipleObjects(std::size(events), events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    }
  }
  connection.Reset();
  return true;
}
