// The task thread itself: its life, its loop and its periodic duties.
#include "engine/core/task/task_mgr.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/core/config/engine_config.h"
#include "engine/core/disk/disk_scheduler.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/queue/cost_timer.h"
#include "engine/core/queue/msg_queue.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"

namespace {

constexpr uint32_t kTickIntervalMs = 100;
constexpr uint32_t kSlowMessageMs = 49;

}  // namespace

CTaskMgr& CTaskMgr::Instance() {
  // Never destroyed: a host that exits without Uninit leaves the thread running.
  static CTaskMgr* const instance = new CTaskMgr;
  return *instance;
}

CTaskMgr::CTaskMgr() = default;
CTaskMgr::~CTaskMgr() = default;

bool CTaskMgr::Start(HMODULE module) {
  __prepare(module);
  if (!Open()) return false;
  running_ = true;
  last_tick_ = last_second_tick_ = GetTickCount();
  try {
    thread_ = std::thread{&CTaskMgr::TaskScheduler, this};
  } catch (const std::system_error&) {
    Close();
    return false;
  }
  return true;
}

void CTaskMgr::Stop() {
  if (!thread_.joinable()) return;
  PostCmd(0, KNL_STOP_ALL);
  thread_.join();
}

void CTaskMgr::__prepare(HMODULE module) {
  PrepareEngineEnvironment(module);
  __update_config();
}

void CTaskMgr::__update_config() { UpdateEngineConfig(); }

void CTaskMgr::TaskScheduler() {
  while (running_) {
    std::optional<KnlMsg> msg = Take(kTickIntervalMs);
    if (!msg) {
      // Traffic control silences the very messages whose ticks would end it.
      if (CAsyncNetwork::Instance().IsTrafficControlFlagSet()) __check_load();
      continue;
    }
    const CostTimer timer;
    __dispatch(*msg);
    if (const uint32_t cost = timer.CostAbove(kSlowMessageMs)) {
      EngineLog().Warn(L"[TaskScheduler] type:%d, taskid:%d, cost:%dms, queue:%d.", msg->type, msg->task_id, cost,
                       GetCount());
    }
  }
  Close();
}

void CTaskMgr::__dispatch(KnlMsg& msg) {
  try {
    Route(msg);
    if (running_) TickTasks();
  } catch (const std::bad_alloc&) {
    // In a request for a new task, the id field is the caller's value.
    CP2SPTask* const task = msg.type == KNL_CREATE_TASK ? nullptr : FindInitialisedTask(msg.task_id);
    if (task) task->HandleError(kTaskOutOfMemory);
  }
}

void CTaskMgr::Route(KnlMsg& msg) {
  if (msg.type <= KNL_QUERY_PEER_STATS) {
    __on_cmd(msg);
  } else if (msg.type <= HttpMsgProxyAuth) {
    __on_http(msg);
  } else if (msg.type <= KNL_FIND_TASK_BY_HASH) {
    __on_p2p(msg);
  } else {
    __on_disk(msg);
  }
}

void CTaskMgr::TickTasks() {
  const uint32_t now = GetTickCount();
  if (now - last_tick_ <= kTickIntervalMs) return;
  last_tick_ = now;
  const bool new_second = now - last_second_tick_ > 1000;
  if (new_second) last_second_tick_ = now;

  uint16_t total_kib = 0;
  uint16_t peer_kib = 0;
  for (const auto& [id, task] : tasks_) {
    task->OnTick(new_second);
    P2SPTaskInfo info{};
    task->GetTaskInfo(info);
    peer_kib += info.nPeerDownSpeed / 1024;
    total_kib += (info.nPeerDownSpeed + info.nHttpDownSpeed) / 1024;
  }
  RecordPeakSpeeds(total_kib, peer_kib);

  if (new_second) {
    __check_load();
    CProxyMgr::Instance().CheckIESetting();
  }
}

// The queued bytes have their own, faster check: IsBacklogged.
void CTaskMgr::__check_load() {
  const int task_load = GetCount() * 100 / kQueueCapacity;
  const int disk_load = CDiskScheduler::Instance().GetCount() * 100 / kQueueCapacity;
  const int load = std::max(task_load, disk_load);
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  if (load > kTrafficControlStartLoad && !network.IsTrafficControlFlagSet()) {
    EngineLog().Warn(L"[CTaskMgr::__check_load] traffic control start! load:%d disk:%d , taskmgr:%d", load, disk_load,
                     task_load);
    network.StartTrafficControl();
  } else if (load <= kTrafficControlStopLoad && network.IsTrafficControlFlagSet()) {
    EngineLog().Warn(L"[CTaskMgr::__check_load] traffic control stop! load:%d disk:%d , taskmgr:%d", load, disk_load,
                     task_load);
    network.StopTrafficControl();
  }
}

CP2SPTask* CTaskMgr::FindTask(uint32_t task_id) const {
  const auto found = tasks_.find(task_id);
  return found != tasks_.end() ? found->second.get() : nullptr;
}

CP2SPTask* CTaskMgr::FindTaskByUrl(const std::wstring& url) const {
  for (const auto& [id, task] : tasks_) {
    if (task->GetPDownUrl() == url) return task.get();
  }
  return nullptr;
}

CP2SPTask* CTaskMgr::FindTaskByFile(const std::wstring& path) const {
  for (const auto& [id, task] : tasks_) {
    if (task->GetFilePath() == path) return task.get();
  }
  return nullptr;
}

int CTaskMgr::FindTaskIdByHash(const Sha1Digest& info_hash) const {
  for (const auto& [id, task] : tasks_) {
    if (task->HasPeerMode() && task->GetInfoHash() == info_hash) return static_cast<int>(id);
  }
  return -1;
}
