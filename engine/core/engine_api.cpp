#include "engine/core/engine_api.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <utility>

#include "engine/core/disk/disk_scheduler.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/task_mgr.h"
#include "engine/core/task/track_uploader.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/wire/peer_transports.h"

namespace engine {
namespace {

std::atomic<HINSTANCE> g_module = nullptr;
// The installer starts the engine on one thread and may end it on another.
std::mutex g_life_mutex;
bool g_running = false;

template <typename Record>
int Ask(uint32_t task_id, KnlMsgType type, Record& record, int without_answer) {
  int result = without_answer;
  CTaskMgr::SendMsgWait(task_id, type, record, result);
  return result;
}

int TestProxy(const ProxyTestRecord& proxy, const wchar_t* url, int timeout_ms, ProxyTestAnswer* answer) {
  return static_cast<int>(CProxyMgr::Instance().CheckProxy(proxy, url ? url : L"", timeout_ms, answer));
}

}  // namespace

int SetModuleInstance(HINSTANCE module, DWORD, void*) {
  g_module = module;
  return 1;
}

int Init() {
  const std::lock_guard lock{g_life_mutex};
  EngineLog().Debug(L"[Init] ---------- start ----------");
  if (g_running || !CTaskMgr::Instance().Start(g_module)) return -1;
  g_running = true;
  CTrackUploader::Instance().Start();
  CProxyMgr::Instance().Init();
  CAsyncNetwork::Instance().Start();
  CTracker::Instance().Init();
  StartPeerTransports();
  CDiskScheduler::Instance().Start();
  UpdateRegInfo();
  EngineLog().Debug(L"[Init]---------- end ----------");
  return 0;
}

void Login() {
  const std::lock_guard lock{g_life_mutex};
  EngineLog().Debug(L"[Login] ---------- start ----------");
  if (g_running) CTracker::Instance().BeginLogin();
  EngineLog().Debug(L"[Login] ---------- end ----------");
}

int Uninit() {
  const std::lock_guard lock{g_life_mutex};
  EngineLog().Debug(L"[Uninit] ---------- start ----------");
  if (std::exchange(g_running, false)) {
    CTrackUploader::Instance().Stop();
    // The tasks go early: they close their connections on the network thread and leave work for the disk thread.
    CTaskMgr::Instance().Stop();
    CProxyMgr::Instance().Uninit();
    CDiskScheduler::Instance().Stop();
    StopPeerTransports();
    CTracker::Instance().Uninit();
    CAsyncNetwork::Instance().Stop();
    CAsyncNetwork::Instance().WaitStopped();
    CPortListener::Instance().RemoveMappings();
  }
  EngineLog().Debug(L"[Uninit]---------- end ----------");
  return 0;
}

int CreateP2SPTask(uint32_t caller_value, const wchar_t* url, const wchar_t* path) {
  if (!url || !path) return -1;
  CreateTaskCall call{url, path};
  const int task_id = Ask(caller_value, KNL_CREATE_TASK, call, -1);
  EngineLog().Debug(L"----------[CreateP2SPTask] ID:%d, Url:%s, file:%s----------", task_id, url, path);
  return task_id;
}

void StartTask(uint32_t task_id) {
  EngineLog().Debug(L"----------[StartTask] ID:%d----------", task_id);
  CTaskMgr::PostCmd(task_id, KNL_START_TASK);
}

void StopTask(uint32_t task_id) {
  EngineLog().Debug(L"----------[StopTask] ID:%d----------", task_id);
  CTaskMgr::PostCmd(task_id, KNL_STOP_TASK);
}

int StopSeed(uint32_t task_id) {
  EngineLog().Debug(L"----------[StopSeed] ID:%d----------", task_id);
  return CTaskMgr::PostCmd(task_id, KNL_STOP_SEED);
}

void RemoveTask(uint32_t task_id) {
  EngineLog().Debug(L"----------[RemoveTask] ID:%d----------", task_id);
  CTaskMgr::PostCmd(task_id, KNL_REMOVE_TASK);
}

int QueryTaskInfo(uint32_t task_id, P2SPTaskInfo* info) { return info ? Ask(task_id, KNL_TASK_INFO, *info, 0) : 0; }

int GetFinishMessage(uint32_t task_id, wchar_t* buffer, int length) {
  EngineLog().Debug(L"----------[GetFinishMessage] ID:%d----------", task_id);
  const std::span<wchar_t> text(buffer, buffer ? std::max(length, 0) : 0);
  FinishMessageCall call{{text.begin(), text.end()}};
  const int error_code = Ask(task_id, KNL_FINISH_MESSAGE, call, -1);
  std::ranges::copy(call.buffer, text.begin());
  return error_code;
}

int QueryEngineState(NetInfo* state) {
  return state && state->size == sizeof(NetInfo) ? Ask(0, KNL_QUERY_NET_INFO, *state, 0) : 0;
}

int QueryTaskDetail(uint32_t task_id, PeerMgrStats* stats) {
  return stats && stats->size == sizeof(PeerMgrStats) ? Ask(task_id, KNL_QUERY_PEER_STATS, *stats, 0) : 0;
}

int QueryTaskDetail2(uint32_t task_id, PeerExportRequest* request) {
  if (!request || request->size != sizeof(PeerExportRequest) || request->record_size != sizeof(PeerExportRecord)) {
    return 0;
  }
  // The rows travel both ways, because some of their bytes are the caller's.
  const std::span rows{request->records, request->records ? request->capacity : 0};
  PeerListCall call{.records = {rows.begin(), rows.end()}};
  if (!Ask(task_id, KNL_QUERY_PEER_LIST, call, 0)) return 0;
  request->peer_count = call.peer_count;
  std::ranges::copy(call.records, rows.begin());
  return 1;
}

int SetSpeedLimit(const SpeedLimit* limit) {
  if (!limit) return 0;
  SetUploadSpeedLimit(limit->upload);
  SetDownloadSpeedLimit(limit->download);
  return 1;
}

int SetP2spOption(int kind, const void* data, int length) {
  EngineLog().Debug(L"----------[SetP2spOption] type:%d, length:%d----------", kind, length);
  const size_t size = data && length > 0 ? length : 0;
  return CTaskMgr::PostEventData(0, KNL_SET_OPTION, kind, {static_cast<const uint8_t*>(data), size});
}

void UpdateRegInfo() {
  EngineLog().Debug(L"----------[UpdateRegInfo]----------");
  CTaskMgr::PostCmd(0, KNL_UPDATE_REG_INFO);
}

int CheckProxy(ProxyTestRecord proxy, const wchar_t* url, int timeout_ms) {
  EngineLog().Debug(L"----------[CheckProxy] URL:%s, timeout:%d----------", url, timeout_ms);
  return TestProxy(proxy, url, timeout_ms, nullptr);
}

int CheckProxyEx(ProxyTestRecord proxy, const wchar_t* url, int timeout_ms, ProxyTestAnswer* answer) {
  EngineLog().Debug(L"----------[CheckProxyEx] URL:%s, timeout:%d----------", url, timeout_ms);
  return TestProxy(proxy, url, timeout_ms, answer);
}

void CancelCheckProxy() {
  EngineLog().Debug(L"----------[CancelCheckProxy]----------");
  CProxyMgr::Instance().CancelCheckProxy();
}

}  // namespace engine
