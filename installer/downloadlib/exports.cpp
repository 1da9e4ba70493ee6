#include <algorithm>
#include <new>

#include "installer/downloadlib/download_object.h"
#include "installer/downloadlib/http_download_api.h"

namespace {

template <typename T>
void Give(T* out, std::type_identity_t<T> value) {
  if (out) *out = value;
}

template <typename Block>
int Start(HttpDownloadObject* object, const Block* block, HttpDownloadCallback callback) {
  return object && object->Start(callback, block ? block->context : nullptr, [=] {
    if (!block) throw InvalidArguments();
    return ReadSettings(*block);
  });
}

template <typename Char>
HttpObjectState GetState(HttpDownloadObject* object, int* code, const Char** text,
                         int (*get_last_error)(HttpDownloadObject*, const Char**)) {
  if (!object) return HttpObjectState::Ended;
  const HttpObjectState state = object->Poll();
  if (state == HttpObjectState::Ended) Give(code, get_last_error(object, text));
  return state;
}

DownloadReport ReportOf(HttpDownloadObject* object) { return object ? object->Report() : DownloadReport{}; }

}  // namespace

HttpDownloadObject* HttpCreateDownloadObj() {
  try {
    auto requests = RequestPool::Create();
    return requests ? new HttpDownloadObject{std::move(requests)} : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void HttpDeleteDownloadObj(HttpDownloadObject* object) { delete object; }
void HttpInitDownPara(HttpDownloadParams* params) { Give(params, {}); }

int HttpDownload(HttpDownloadObject* object, const HttpDownloadParams* params, HttpDownloadCallback callback) {
  return Start(object, params, callback);
}

int HttpDownloadExA(HttpDownloadObject* object, const HttpDownloadDescriptor* descriptor,
                    HttpDownloadCallback callback) {
  return Start(object, descriptor, callback);
}

int HttpDownloadExW(HttpDownloadObject* object, const HttpDownloadDescriptorW* descriptor,
                    HttpDownloadCallback callback) {
  return Start(object, descriptor, callback);
}

void HttpCancel(HttpDownloadObject* object) {
  if (object) object->Cancel();
}

void HttpWait(HttpDownloadObject* object) {
  if (object) object->Wait();
}

void HttpResetAll(HttpDownloadObject* object) {
  HttpCancel(object);
  HttpWait(object);
}

HttpObjectState HttpGetState(HttpDownloadObject* object, int* code, const char** text) {
  return GetState(object, code, text, HttpGetLastError);
}

HttpObjectState HttpGetStateA(HttpDownloadObject* object, int* code, const char** text) {
  return HttpGetState(object, code, text);
}

HttpObjectState HttpGetStateW(HttpDownloadObject* object, int* code, const wchar_t** text) {
  return GetState(object, code, text, HttpGetLastErrorW);
}

int HttpGetLastError(HttpDownloadObject* object, const char** text) {
  if (!object) return 0;
  const auto& error = object->LastError();
  Give(text, error.narrow);
  return error.code;
}

void HttpGetLastErrorA(HttpDownloadObject* object, const char** text) { HttpGetLastError(object, text); }

int HttpGetLastErrorW(HttpDownloadObject* object, const wchar_t** text) {
  if (!object) return 0;
  const auto& error = object->LastError();
  Give(text, error.wide);
  return error.code;
}

uint64_t HttpGetContentLength(HttpDownloadObject* object) { return ReportOf(object).content_length; }
uint64_t HttpGetReceivedLength(HttpDownloadObject* object) { return ReportOf(object).received; }
uint64_t HttpGetResumedLength(HttpDownloadObject* object) { return ReportOf(object).resumed; }
int HttpGetCurrentSpeed(HttpDownloadObject* object) { return object ? object->SmoothedSpeed() : 0; }

int HttpGetConnectState(HttpDownloadObject* object, int* average, const int** averages, const int** currents) {
  if (!object) return 0;
  const ConnectionSpeeds& speeds = object->Speeds();
  Give(average, speeds.overall_average);
  Give(averages, speeds.averages.data());
  Give(currents, speeds.currents.data());
  return speeds.count;
}

int HttpGetMD5(HttpDownloadObject* object, uint8_t* digest) {
  const auto md5 = ReportOf(object).md5;
  if (md5 && digest) std::ranges::copy(*md5, digest);
  return md5.has_value();
}

int HttpGetAllPeer(HttpDownloadObject* object, HttpPeerRecord* records, int* count) {
  if (!object || !count) return 0;
  const DownloadReport report = object->Report();
  if (std::exchange(*count, report.server_count) < report.server_count || !records) return 0;
  std::copy_n(report.peers.begin(), report.server_count, records);
  return 1;
}
