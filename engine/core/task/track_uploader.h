// Posts finished track logs to the statistics server, on a thread that starts with the first of them. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/unique_handle.h"
#include "engine/core/queue/msg_queue.h"

class CTrackUploader {
 public:
  static CTrackUploader& Instance();

  // Submissions are taken between these two. Stop abandons the upload in progress and those still queued.
  void Start() { running_ = true; }
  void Stop();

  // Queues the text of the task's record in CTrackLog, if the task is sampled.
  void Submit(uint32_t task_id);
  // Blocks until the server answers, the connection ends or `wake_event` is set. False when nothing was attempted.
  bool Upload(const std::string& text, HANDLE wake_event, bool compress);

 private:
  CTrackUploader() = default;

  bool EnsureThread();
  void UploaderLoop();

  std::atomic<bool> running_ = false;
  std::mutex thread_mutex_;
  std::thread thread_;
  UniqueHandle wake_event_;
  CMsgQueue<std::string> queue_;
};
