#include "installer/report/logger.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "common/thread.h"
#include "installer/report/internet.h"

namespace {

constexpr DWORD kSendIntervalMs = 200;
constexpr DWORD kStopWaitMs = 10000;

bool RetriesWithCredentials(HINTERNET request, HWND owner) {
  const DWORD status = ReadHttpStatus(request);
  if (status != HTTP_STATUS_DENIED && status != HTTP_STATUS_PROXY_AUTH_REQ) return false;
  constexpr DWORD kFlags =
      FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
  return InternetErrorDlg(owner, request, ERROR_INTERNET_INCORRECT_PASSWORD, kFlags, nullptr) ==
         ERROR_INTERNET_FORCE_RETRY;
}

}  // namespace

struct CLogger::Queue {
  using Reports = std::multimap<HWND, std::wstring>;

  Reports::node_type Take() {
    const std::scoped_lock lock{mutex};
    return reports.empty() ? Reports::node_type{} : reports.extract(reports.begin());
  }

  const UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mutex;
  Reports reports;
};

CLogger& CLogger::Instance() {
  static CLogger logger;
  return logger;
}

CLogger::CLogger() : queue_(std::make_shared<Queue>()) {}

void CLogger::Start() {
  if (!thread_) thread_ = StartThread([queue = queue_] { Run(*queue); });
}

void CLogger::Stop() {
  if (!thread_) return;
  SetEvent(queue_->stop.Get());
  WaitForSingleObject(thread_.Get(), kStopWaitMs);
  thread_.Reset();
}

void CLogger::Post(const ILogBuilder& builder, HWND owner) {
  std::wstring url;
  if (!builder.Build(url)) return;
  const std::scoped_lock lock{queue_->mutex};
  queue_->reports.emplace(owner, std::move(url));
}

void CLogger::Run(Queue& queue) {
  while (WaitForSingleObject(queue.stop.Get(), kSendIntervalMs) == WAIT_TIMEOUT) {
    if (const auto report = queue.Take(); report && !report.mapped().empty()) SendUrl(report.mapped(), report.key());
  }
}

void CLogger::SendUrl(const std::wstring& url, HWND owner) {
  const UniqueInternet session = OpenInternetSession();
  if (!session) return;
  for (;;) {
    const UniqueInternet request{InternetOpenUrlW(session.Get(), url.c_str(), nullptr, 0, 0, 0)};
    if (!request || !RetriesWithCredentials(request.Get(), owner)) return;
  }
}

int SampleRateFromIndex(int index) {
  constexpr int kRates[] = {0, 1, 10, 20, 50, 100};
  return index >= 0 && index < std::ssize(kRates) ? kRates[index] : 1;
}

bool ShouldSample(int index, int rate) {
  // The runtime keeps one generator for each thread.
  thread_local bool seeded = false;
  if (!std::exchange(seeded, true)) std::srand(GetTickCount());
  if (index == 0 || rate == 0) return false;
  return std::rand() % (rate == kSampleByIndex ? SampleRateFromIndex(index) : rate) == 0;
}
