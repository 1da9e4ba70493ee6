// library_client JOB...: unpacks the download library from its own resources and runs the jobs side by side. A job is
// "key=value|key=value..."; each prints its results as one line of the same form.
#include <cstdio>
#include <map>
#include <thread>

#include "common/encoding.h"
#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "installer/download/http_download.h"
#include "installer/download/packed_resource.h"

#define LIBRARY(name) FindExport<decltype(name)>(library.Get(), #name)

namespace {

using Job = std::map<std::wstring, std::wstring>;

std::wstring library_path;

// Through the wrapper, as the installer fetches its configuration.
std::wstring RunBlocking(Job& job) {
  CHttpDownload download;
  if (!download.Load(library_path)) return L"ok=unloadable";
  const bool ok = download.Download(job[L"url"], job[L"file"], LeadingInt(job[L"timeout"]));
  return Format(L"ok=%d|timed_out=%d", ok, download.IsTimedOut());
}

// Through the wrapper, as a product task falls back on it.
std::wstring RunPolled(Job& job) {
  CHttpDownload download;
  if (!download.Load(library_path)) return L"status=unloadable";
  download.Start(job[L"url"], job[L"file"], LeadingInt(job[L"timeout"]), 0);
  const bool second_start = download.Start(job[L"url"], job[L"file"], 1, 0);
  P2SPTaskInfo info{}, later{};
  bool saw_progress = false;
  for (download.GetStatus(info); info.byFinishStatus == FinishStatus::Running; download.GetStatus(info)) {
    saw_progress |= info.nRecvSize > 0 && info.nRecvSize < info.nFileSize;
    Sleep(50);
  }
  download.GetStatus(later);
  return Format(L"status=%d|later=%d|size=%d|received=%d|progress=%d|second_start=%d", info.byFinishStatus,
                later.byFinishStatus, info.nFileSize, info.nRecvSize, saw_progress, second_start);
}

struct Observer {
  std::wstring states;
  int refused_state = -1;
  uint64_t cancel_at = 0;
  HttpDownloadObject* object = nullptr;
  decltype(HttpGetReceivedLength)* received = nullptr;
  decltype(HttpCancel)* cancel = nullptr;
};

int Observe(void* context, HttpObjectState state, const char*) {
  auto& observer = *static_cast<Observer*>(context);
  const std::wstring digit = Format(L"%d", state);
  if (!observer.states.ends_with(digit)) observer.states += digit;
  if (observer.cancel_at && observer.received(observer.object) >= observer.cancel_at) observer.cancel(observer.object);
  return static_cast<int>(state) != observer.refused_state;
}

// Through the exports, with everything that they offer.
std::wstring RunDirect(Job& job) {
  const UniqueModule library{LoadLibraryW(library_path.c_str())};
  HttpDownloadObject* object = LIBRARY(HttpCreateDownloadObj)();
  Observer observer{.refused_state = job.contains(L"refuse") ? LeadingInt(job[L"refuse"]) : -1,
                    .cancel_at = static_cast<uint64_t>(LeadingInt64(job[L"cancel_at"])),
                    .object = object,
                    .received = LIBRARY(HttpGetReceivedLength),
                    .cancel = LIBRARY(HttpCancel)};
  const auto text = [&](const wchar_t* key) { return job.contains(key) ? job[key].c_str() : nullptr; };
  HttpDownloadDescriptorW descriptor{.size = kDescriptorStandard,
                                     .path = text(L"file"),
                                     .addresses = text(L"url"),
                                     .connections = static_cast<uint32_t>(LeadingInt(job[L"connections"])),
                                     .expected_size = static_cast<uint64_t>(LeadingInt64(job[L"size"])),
                                     .check_md5 = job.contains(L"md5"),
                                     .resume = job.contains(L"tag"),
                                     .resume_tag = text(L"tag"),
                                     .context = &observer,
                                     .user_agent = text(L"agent"),
                                     .extra_headers = text(L"headers"),
                                     .failure_limit = static_cast<uint32_t>(LeadingInt(job[L"failures"]))};
  std::ranges::copy(ParseHex(ToAnsi(job[L"md5"])).value(), descriptor.md5);
  LIBRARY(HttpDownloadExW)(object, &descriptor, Observe);

  int code = 0;
  const wchar_t* error = nullptr;
  while (LIBRARY(HttpGetStateW)(object, &code, &error) != HttpObjectState::Ended) Sleep(50);
  uint8_t digest[16]{};
  LIBRARY(HttpGetMD5)(object, digest);
  const std::wstring result =
      Format(L"code=%d|states=%s|received=%d|resumed=%d|md5=%s|text=%s", code, observer.states,
             observer.received(object), LIBRARY(HttpGetResumedLength)(object), HexLower(digest), error);
  LIBRARY(HttpDeleteDownloadObj)(object);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  library_path = TempFolder() + Format(L"%dVezive.dll", GetCurrentProcessId());
  if (!UnpackResourceToFile(kDownloadLibraryId, kDownloadLibraryType, library_path)) return 1;

  std::vector<std::jthread> threads;
  for (const wchar_t* argument : std::span{argv + 1, argv + argc}) {
    Job job;
    for (const std::wstring_view field : Split(argument, L'|')) {
      const size_t equals = field.find(L'=');
      job[std::wstring{field.substr(0, equals)}] = field.substr(equals + 1);
    }
    threads.emplace_back([job]() mutable {
      const auto run = job[L"mode"] == L"blocking" ? RunBlocking : job[L"mode"] == L"polled" ? RunPolled : RunDirect;
      std::fputs(ToUtf8(Format(L"name=%s|%s\n", job[L"name"], run(job))).c_str(), stdout);
      std::fflush(stdout);
    });
  }
  return 0;
}
