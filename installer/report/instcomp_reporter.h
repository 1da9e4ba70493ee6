// Sends the step statistics in the order posted, on a thread of its own. The UI thread starts and stops it;
// in between any thread may post.
#pragma once

#include <memory>
#include <string>

#include "common/unique_handle.h"

class CInstCompReporter {
 public:
  ~CInstCompReporter() { Stop(); }

  void Start();
  // Gives the thread three seconds for what is still queued.
  void Stop();
  // False when the reporter is not running.
  bool Post(std::wstring path);
  // Requests the path from the statistics server on the caller's thread.
  static void Send(const std::wstring& path);

 private:
  struct Queue;

  static void Run(Queue& queue);

  // Shared with the thread, which may outlive this object when the server does not answer.
  std::shared_ptr<Queue> queue_;
  UniqueHandle thread_;
};

// How many installers run on this machine, this one included.
int CountInstallerProcesses();
