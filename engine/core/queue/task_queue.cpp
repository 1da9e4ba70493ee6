#include "engine/core/queue/task_queue.h"

#include <atomic>
#include <new>

#include "engine/core/log/engine_log.h"
#include "engine/core/queue/cost_timer.h"
#include "engine/core/queue/msg_queue.h"

namespace {

constexpr uint32_t kReaderStalledMs = 100;
constexpr uint32_t kSlowPostMs = 49;

CMsgQueue<KnlMsg>& Queue() {
  // Never destroyed: a name look-up may still answer while the process ends.
  static auto* const queue = new CMsgQueue<KnlMsg>;
  return *queue;
}

std::atomic<DWORD> g_reader_thread = 0;
std::atomic<uint32_t> g_taken = 0;
std::atomic<uint32_t> g_taken_at_stall = UINT32_MAX;

// Peers are not subject to traffic control, so this is what bounds the memory that a flood from them can take.
bool IsOverloaded() {
  const int count = Queue().GetCount();
  return count >= kQueueCapacity || (count > 0 && BacklogLoad() > 100);
}

void WaitForRoomWhileReaderWorks() {
  uint32_t taken = g_taken;
  DWORD last_progress = GetTickCount();
  while (IsOverloaded() && taken != g_taken_at_stall) {
    Sleep(1);
    if (taken != g_taken) {
      taken = g_taken;
      last_progress = GetTickCount();
    } else if (GetTickCount() - last_progress > kReaderStalledMs) {
      g_taken_at_stall = taken;
    }
  }
}

bool Enqueue(KnlMsg msg) {
  if (GetCurrentThreadId() != g_reader_thread) {
    if (msg.type <= KNL_QUERY_PEER_STATS) return Queue().Push(std::move(msg));
    WaitForRoomWhileReaderWorks();
  }
  return Queue().PushWithoutWaiting(std::move(msg));
}

}  // namespace

bool TaskQueue::PostCmd(uint32_t task_id, KnlMsgType type) { return PostMsg(task_id, type, 0, 0, 0); }

bool TaskQueue::PostEvent1(uint32_t task_id, KnlMsgType type, uint64_t p1) { return PostMsg(task_id, type, p1, 0, 0); }

bool TaskQueue::PostEvent2(uint32_t task_id, KnlMsgType type, uint64_t p1, uint64_t p2) {
  return PostMsg(task_id, type, p1, p2, 0);
}

bool TaskQueue::PostData(uint32_t task_id, KnlMsgType type, ByteSpan data) {
  return PostMsg(task_id, type, 0, 0, 0, data);
}

bool TaskQueue::PostEventData(uint32_t task_id, KnlMsgType type, uint64_t p1, ByteSpan data) {
  return PostMsg(task_id, type, p1, 0, 0, data);
}

bool TaskQueue::PostMsg(uint32_t task_id, KnlMsgType type, uint64_t p1, uint64_t p2, uint64_t p3, ByteSpan data) try {
  return __sendmsg_knl({.type = type, .task_id = task_id, .p1 = p1, .p2 = p2, .p3 = p3, .data = Payload{data}});
} catch (const std::bad_alloc&) {
  return false;
}

bool TaskQueue::PostMsg2(uint32_t task_id, KnlMsgType type, uint64_t p1, ByteSpan data, ByteSpan data2) try {
  return __sendmsg_knl(
      {.type = type, .task_id = task_id, .p1 = p1, .p3 = data2.size(), .data = Payload{data}, .data2 = Payload{data2}});
} catch (const std::bad_alloc&) {
  return false;
}

bool TaskQueue::__sendmsg_knl(KnlMsg msg) {
  if (!msg.data.Empty()) msg.size = msg.data.Size();
  const KnlMsgType type = msg.type;
  const uint32_t task_id = msg.task_id;
  const CostTimer timer;
  if (!Enqueue(std::move(msg))) {
    if (Queue().IsOpen()) EngineLog().Error(L"[CTaskMgr::__sendmsg_knl] send fail! current load: %d", GetCount());
    return false;
  }
  if (const uint32_t cost = timer.CostAbove(kSlowPostMs)) {
    EngineLog().Warn(L"[CTaskMgr::__sendmsg_knl] type:%d, taskid:%d, cost:%dms, queue:%d.", type, task_id, cost,
                     GetCount());
  }
  return true;
}

bool TaskQueue::Open() { return Queue().Init(kQueueCapacity); }

std::optional<KnlMsg> TaskQueue::Take(uint32_t timeout_ms) {
  g_reader_thread = GetCurrentThreadId();
  KnlMsg msg;
  if (!Queue().Pop(timeout_ms, msg)) return std::nullopt;
  ++g_taken;
  return msg;
}

void TaskQueue::Close() {
  Queue().Close();
  g_reader_thread = 0;
}

int TaskQueue::GetCount() { return Queue().GetCount(); }
