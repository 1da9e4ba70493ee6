// The task thread's queue, as the layers below the task see it. Any thread may post. A test that stands in for the task
// thread calls Open, Take and Close.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/queue/knl_msg.h"

class TaskQueue {
 public:
  // Each is false when the queue is not open or memory is missing. Spans are copied.
  //
  // While the queue is full a command of the API waits for room. An event waits only as long as the task thread keeps
  // taking messages: if it does not, it may be waiting for this very sender. The task thread itself never waits.
  static bool PostCmd(uint32_t task_id, KnlMsgType type);
  static bool PostEvent1(uint32_t task_id, KnlMsgType type, uint64_t p1);
  static bool PostEvent2(uint32_t task_id, KnlMsgType type, uint64_t p1, uint64_t p2);
  static bool PostData(uint32_t task_id, KnlMsgType type, ByteSpan data);
  static bool PostEventData(uint32_t task_id, KnlMsgType type, uint64_t p1, ByteSpan data);
  static bool PostMsg(uint32_t task_id, KnlMsgType type, uint64_t p1, uint64_t p2, uint64_t p3, ByteSpan data = {});
  static bool PostMsg2(uint32_t task_id, KnlMsgType type, uint64_t p1, ByteSpan data, ByteSpan data2);
  // For a message built by hand: one with an attachment, with a size but no data, or whose data is moved in.
  static bool PostMsg(KnlMsg msg) { return __sendmsg_knl(std::move(msg)); }

  // The reader's side.
  static bool Open();
  static std::optional<KnlMsg> Take(uint32_t timeout_ms);
  // Discards what is queued.
  static void Close();
  static int GetCount();

 private:
  static bool __sendmsg_knl(KnlMsg msg);
};
