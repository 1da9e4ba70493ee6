// The task thread, `TaskScheduler`, with its table of tasks. All task logic runs on it, driven by messages. Start, Stop
// and the posting operations are for any thread; everything else is for the task thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/queue/task_queue.h"
#include "engine/core/task/sync_call.h"
#include "engine/core/util/sha1.h"

class CP2SPTask;

class CTaskMgr : public TaskQueue {
 public:
  static CTaskMgr& Instance();

  // Also starts the engine log and reads the settings that lie beside `module`.
  bool Start(HMODULE module);
  // Releases every task and waits for the thread.
  void Stop();

  // Waits for the handler's answer, then stores it in `record` and `result`. Both stay as they are when the message is
  // dropped or no answer comes in time. False when the message could not be queued.
  template <typename Record>
  static bool SendMsgWait(uint32_t task_id, KnlMsgType type, Record& record, int& result) {
    const auto call = std::make_shared<SyncCall<Record>>();
    call->record = record;
    if (!call->done) return false;
    if (!PostMsg({.type = type, .task_id = task_id, .attachment = std::make_shared<SyncTicket<Record>>(call)})) {
      return false;
    }
    WaitForSingleObject(call->done.Get(), kAnswerTimeoutMs);
    if (call->answered) {
      record = std::move(call->record);
      result = call->result;
    }
    return true;
  }

  CP2SPTask* FindTask(uint32_t task_id) const;
  CP2SPTask* FindTaskByUrl(const std::wstring& url) const;
  CP2SPTask* FindTaskByFile(const std::wstring& path) const;
  // -1 when no task in peer mode has that file id.
  int FindTaskIdByHash(const Sha1Digest& info_hash) const;

 private:
  static constexpr DWORD kAnswerTimeoutMs = 32000;

  CTaskMgr();
  ~CTaskMgr();

  void __prepare(HMODULE module);
  void __update_config();

  void TaskScheduler();
  void __dispatch(KnlMsg& msg);
  void Route(KnlMsg& msg);
  void TickTasks();
  void __check_load();

  void __on_cmd(KnlMsg& msg);
  uint32_t __CreateTask(uint32_t caller_value, const std::wstring& url, const std::wstring& path);
  uint32_t TakeTaskId();
  void __StopSeed(uint32_t task_id);
  void __RemoveTask(uint32_t task_id);
  void StopAll();
  void __set_option(uint64_t kind, ByteSpan data);

  // Events go only to a task that is set up; one whose re-creation failed stays in the table without being so.
  CP2SPTask* FindInitialisedTask(uint32_t task_id) const;

  void __on_http(KnlMsg& msg);
  void OnProxyAuth(ByteSpan record);

  void __on_p2p(KnlMsg& msg);
  void __on_tracker_peers(const KnlMsg& msg);
  void __on_tracker_notify(const KnlMsg& msg);
  void __on_peer_handshake(KnlMsg& msg);
  CP2SPTask* FindTaskByHash(ByteSpan info_hash) const;

  void __on_disk(const KnlMsg& msg);

  std::thread thread_;
  bool running_ = false;
  uint32_t next_task_id_ = 1;
  uint32_t last_second_tick_ = 0;
  uint32_t last_tick_ = 0;
  std::map<uint32_t, std::unique_ptr<CP2SPTask>> tasks_;
};
