#include "installer/report/instcomp_reporter.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "common/thread.h"
#include "deployment.h"
#include "installer/report/internet.h"
#include "installer/system/processes.h"

namespace {

constexpr DWORD kIdleWaitMs = 500;
constexpr DWORD kStopWaitMs = 3000;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                                INTERNET_FLAG_PRAGMA_NOCACHE;

}  // namespace

struct CInstCompReporter::Queue {
  std::optional<std::wstring> Take() {
    const std::scoped_lock lock{mutex};
    if (paths.empty()) return std::nullopt;
    std::wstring path = std::move(paths.front());
    paths.pop_front();
    return path;
  }

  const UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mutex;
  std::deque<std::wstring> paths;
};

void CInstCompReporter::Start() {
  if (queue_) return;
  queue_ = std::make_shared<Queue>();
  thread_ = StartThread([queue = queue_] { Run(*queue); });
}

void CInstCompReporter::Stop() {
  const std::shared_ptr<Queue> queue = std::move(queue_);
  if (!queue) return;
  SetEvent(queue->stop.Get());
  if (thread_) WaitForSingleObject(thread_.Get(), kStopWaitMs);
  thread_.Reset();
  const std::scoped_lock lock{queue->mutex};
  queue->paths.clear();
}

bool CInstCompReporter::Post(std::wstring path) {
  if (!queue_) return false;
  const std::scoped_lock lock{queue_->mutex};
  queue_->paths.push_back(std::move(path));
  return true;
}

void CInstCompReporter::Run(Queue& queue) {
  for (bool stopping = false;; stopping = WaitForSingleObject(queue.stop.Get(), kIdleWaitMs) != WAIT_TIMEOUT) {
    while (const auto path = queue.Take()) Send(*path);
    if (stopping) return;
  }
}

void CInstCompReporter::Send(const std::wstring& path) {
  const UniqueInternet session = OpenInternetSession();
  if (!session) return;
  const UniqueInternet server{InternetConnectW(session.Get(), deployment::kStepStatsHostW, INTERNET_DEFAULT_HTTP_PORT,
                                               nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  if (!server) return;
  const UniqueInternet request{
      HttpOpenRequestW(server.Get(), L"GET", path.c_str(), L"HTTP/1.1", nullptr, nullptr, kRequestFlags, 0)};
  if (request && HttpSendRequestW(request.Get(), nullptr, 0, nullptr, 0)) ReadHttpStatus(request.Get());
}

int CountInstallerProcesses() {
  return std::ranges::count_if(ListProcesses(), [](const RunningProcess& process) {
    const std::wstring& name = process.executable_name;
    return EqualsNoCase(name, L"DirEder.exe") || name.find(L"DirEder_") != name.npos;
  });
}
