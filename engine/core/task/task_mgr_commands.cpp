// What the task thread does for the calls of the API.
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/core/task/task_mgr.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/tracker/tracker.h"

namespace {

constexpr uint32_t kLastTaskId = 0xFFFF;

int AnswerPeerList(CP2SPTask& task, PeerListCall& call) {
  PeerExportRequest request{.capacity = call.records.size(), .records = call.records.data()};
  const bool filled = task.ExportPeers(request);
  call.peer_count = request.peer_count;
  return filled;
}

int AnswerFinishMessage(CP2SPTask& task, FinishMessageCall& call) {
  task.GetFinishMessage(call.buffer);
  return task.GetErrorCode();
}

int AnswerNetInfo(NetInfo& info) {
  CTracker::Instance().GetNetInfo(info);
  return 1;
}

}  // namespace

void CTaskMgr::__on_cmd(KnlMsg& msg) {
  CP2SPTask* const task = FindTask(msg.task_id);
  switch (msg.type) {
    case KNL_CREATE_TASK:
      return AnswerCall<CreateTaskCall>(msg,
                                        [&](auto& call) { return __CreateTask(msg.task_id, call.url, call.path); });
    case KNL_START_TASK:
      if (task) task->Start();
      return;
    case KNL_STOP_TASK:
      if (task) task->Pause();
      return;
    case KNL_STOP_SEED:
      return __StopSeed(msg.task_id);
    case KNL_REMOVE_TASK:
      return __RemoveTask(msg.task_id);
    case KNL_TASK_INFO:
      return AnswerCall<P2SPTaskInfo>(msg, [&](auto& info) { return task && task->GetTaskInfo(info); });
    case KNL_FINISH_MESSAGE:
      return AnswerCall<FinishMessageCall>(msg,
                                           [&](auto& call) { return task ? AnswerFinishMessage(*task, call) : -1; });
    case KNL_UPDATE_REG_INFO:
      return CProxyMgr::Instance().LoadSetting();
    case KNL_STOP_ALL:
      return StopAll();
    case KNL_SET_OPTION:
      return __set_option(msg.p1, msg.data.View());
    case KNL_QUERY_NET_INFO:
      return AnswerCall<NetInfo>(msg, AnswerNetInfo);
    case KNL_QUERY_PEER_LIST:
      return AnswerCall<PeerListCall>(msg, [&](auto& call) { return task ? AnswerPeerList(*task, call) : 0; });
    case KNL_QUERY_PEER_STATS:
      return AnswerCall<PeerMgrStats>(msg, [&](auto& stats) { return task && task->GetPeerStats(stats); });
    default:
      return;
  }
}

uint32_t CTaskMgr::__CreateTask(uint32_t caller_value, const std::wstring& url, const std::wstring& path) {
  if (const CP2SPTask* same = FindTaskByUrl(url)) return same->GetTaskId();
  if (FindTaskByFile(path) || tasks_.size() == kLastTaskId) return 0;

  const uint32_t id = TakeTaskId();
  auto task = std::make_unique<CP2SPTask>();
  if (task->Init(id, url, path, caller_value) != 0) {
    EngineLog().Error(L"[CTaskMgr::__CreateTask] Init task fail. Id:%d, Pdown:%s, File:%s", id, url, path);
    return 0;
  }
  tasks_[id] = std::move(task);
  return id;
}

uint32_t CTaskMgr::TakeTaskId() {
  uint32_t id;
  do {
    id = next_task_id_;
    next_task_id_ = id % kLastTaskId + 1;
  } while (tasks_.contains(id));
  return id;
}

// Destroying a task releases it.
void CTaskMgr::__StopSeed(uint32_t task_id) {
  if (CP2SPTask* task = FindTask(task_id)) task->StopSeed();
  tasks_.erase(task_id);
}

void CTaskMgr::__RemoveTask(uint32_t task_id) {
  if (CP2SPTask* task = FindTask(task_id)) task->RemoveTask();
  tasks_.erase(task_id);
}

void CTaskMgr::StopAll() {
  running_ = false;
  while (!tasks_.empty()) tasks_.erase(tasks_.begin());
}

void CTaskMgr::__set_option(uint64_t kind, ByteSpan data) {
  ByteReader in{data};
  if (kind == kOptionLogLevel && data.size() == sizeof(uint32_t)) {
    const LogLevel level{in.U32Le()};
    if (level <= LogLevel::Error) EngineLog().SetMinLevel(level);
  } else if (kind == kOptionSpeedLimit && data.size() == sizeof(SpeedLimit)) {
    const uint32_t download = in.Skip(sizeof(SpeedLimit::reserved)).U32Le();
    SetUploadSpeedLimit(in.U32Le());
    SetDownloadSpeedLimit(download);
  } else if (kind == kOptionReloadConfig) {
    __update_config();
  }
}
