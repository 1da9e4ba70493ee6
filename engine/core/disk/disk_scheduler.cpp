#include "engine/core/disk/disk_scheduler.h"

#include "common/thread.h"
#include "engine/core/disk/preallocation.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/queue/cost_timer.h"

namespace {

constexpr DWORD kPollMs = 100;
constexpr DWORD kStopWaitMs = 16000;
constexpr uint32_t kSlowRequestMs = 499;

}  // namespace

CDiskScheduler& CDiskScheduler::Instance() {
  // Never destroyed, because a thread that did not end in time may still use it.
  static CDiskScheduler& scheduler = *new CDiskScheduler;
  return scheduler;
}

bool CDiskScheduler::Start() {
  if (thread_ && WaitForSingleObject(thread_.Get(), 0) == WAIT_TIMEOUT) return running_;
  EnableVolumePrivilege(kManageVolumePrivilege, true);
  if (!queue_.Init(kQueueCapacity)) return false;
  stopping_ = false;
  running_ = true;
  thread_ = StartThread([this] { DiskScheduler(); });
  if (thread_) return true;
  running_ = false;
  queue_.Close();
  return false;
}

void CDiskScheduler::Stop() {
  if (!thread_) return;
  stopping_ = true;
  // Behind the queued requests, so that a rename or a removal that was just asked for still happens.
  queue_.PushWithoutWaiting({.type = DiskRequestType::Stop});
  if (WaitForSingleObject(thread_.Get(), kStopWaitMs) == WAIT_OBJECT_0) thread_.Reset();
  running_ = false;
}

bool CDiskScheduler::Post(DiskRequest request) { return running_ && !stopping_ && queue_.Push(std::move(request)); }

void CDiskScheduler::DiskScheduler() {
  while (running_) {
    DiskRequest request;
    if (!queue_.Pop(kPollMs, request)) continue;
    const CostTimer timer;
    __dispatch(request);
    if (const uint32_t cost = timer.CostAbove(kSlowRequestMs)) {
      EngineLog().Warn(L"[DiskScheduler] type:%d, taskid:%d, cost:%dms, queue:%d.", request.type, request.task_id, cost,
                       queue_.GetCount());
    }
  }
  queue_.Close();
  files_.clear();
}

void CDiskScheduler::__dispatch(const DiskRequest& request) {
  using enum DiskRequestType;
  CDiskFile* file = FindFile(request.task_id);
  if (request.type == Stop) running_ = false;
  if (!running_) return;
  if (!file) {
    if (request.type == OpenForWriting) OpenFile(request, CDiskFile::Mode::ReadWrite);
    if (request.type == OpenForSeeding) OpenFile(request, CDiskFile::Mode::ReadOnly);
    return;
  }
  switch (request.type) {
    case SetPieceHashes:
      file->SetPieceHashes(request.data.View());
      break;
    case Write:
      file->WriteData(request.value, request.data.View());
      break;
    case CheckPiece:
      file->CheckPiece(static_cast<uint32_t>(request.value));
      break;
    case Read:
      if (!stopping_) file->ReadData(request.cookie, request.value, request.size);
      break;
    case CheckFile:
      file->CheckFileHash(request.text, stopping_);
      break;
    case Close:
      CloseFile(*file, request.value == 1);
      break;
    case Rename:
      file->RenameFile(request.text);
      break;
    case OpenForWriting:
    case OpenForSeeding:
    case Stop:
      break;
  }
}

CDiskFile* CDiskScheduler::FindFile(uint32_t task_id) {
  const auto found = files_.find(task_id);
  return found != files_.end() ? &found->second : nullptr;
}

// A file that fails to open stays in the map, to answer the requests behind this one with its error.
void CDiskScheduler::OpenFile(const DiskRequest& request, CDiskFile::Mode mode) {
  CDiskFile& file = files_.try_emplace(request.task_id, request.task_id, request.value).first->second;
  file.Open(request.text, mode);
}

void CDiskScheduler::CloseFile(const CDiskFile& file, bool remove) {
  const std::wstring path = file.Path();
  files_.erase(file.TaskId());
  if (remove) DeleteFileW(path.c_str());
}
