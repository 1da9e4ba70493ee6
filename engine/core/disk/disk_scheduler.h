// The thread that does all reading and writing of downloads. Start and Stop belong to the engine's start and end; any
// thread may post.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "common/unique_handle.h"
#include "engine/core/disk/disk_file.h"
#include "engine/core/disk/disk_request.h"
#include "engine/core/queue/msg_queue.h"

class CDiskScheduler {
 public:
  static CDiskScheduler& Instance();

  bool Start();
  // Carries out the queued requests, except reads and whole-file checks, then closes every file. A thread that takes
  // more than 16 s is told to end and keeps its files until it has.
  void Stop();

  // False when the scheduler is not running. Waits while the queue is full.
  bool Post(DiskRequest request);
  int GetCount() const { return queue_.GetCount(); }

 private:
  // The disk thread's loop.
  void DiskScheduler();
  void __dispatch(const DiskRequest& request);
  CDiskFile* FindFile(uint32_t task_id);
  void OpenFile(const DiskRequest& request, CDiskFile::Mode mode);
  void CloseFile(const CDiskFile& file, bool remove);

  UniqueHandle thread_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> stopping_ = false;
  CMsgQueue<DiskRequest> queue_;
  // By task id. Disk thread only.
  std::map<uint32_t, CDiskFile> files_;
};
