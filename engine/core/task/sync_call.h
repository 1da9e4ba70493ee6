// What a message carries whose sender waits for the answer. Caller and handler share a copy of the caller's record, so
// an answer that comes after the caller has given up touches nothing of the caller's.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "engine/core/engine_records.h"
#include "engine/core/queue/knl_msg.h"

// The record of KNL_CREATE_TASK.
struct CreateTaskCall {
  std::wstring url;
  std::wstring path;
};

// The record of KNL_FINISH_MESSAGE.
struct FinishMessageCall {
  std::vector<wchar_t> buffer;
};

// The record of KNL_QUERY_PEER_LIST.
struct PeerListCall {
  uint32_t peer_count = 0;
  std::vector<PeerExportRecord> records;
};

template <typename Record>
struct SyncCall {
  Record record;
  int result = 0;
  std::atomic<bool> answered = false;  // only then may the caller read the two fields above
  UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

// The message's end of a call. It wakes the caller when it is destroyed, so also when the message is dropped.
template <typename Record>
struct SyncTicket : KnlAttachment {
  explicit SyncTicket(std::shared_ptr<SyncCall<Record>> shared) : call(std::move(shared)) {}
  ~SyncTicket() override { SetEvent(call->done.Get()); }

  std::shared_ptr<SyncCall<Record>> call;
};

// Has `handler` fill the record of a waiting sender's message, and returns the handler's result to that sender.
template <typename Record, typename Handler>
void AnswerCall(KnlMsg& msg, Handler handler) {
  const std::shared_ptr<KnlAttachment> ticket = std::move(msg.attachment);
  SyncCall<Record>& call = *static_cast<SyncTicket<Record>&>(*ticket).call;
  call.result = handler(call.record);
  call.answered = true;
}
