// Sends the download reports from a thread of its own, at most five a second. Any thread may post; the UI thread starts
// and stops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "installer/report/log_builder.h"

class CLogger {
 public:
  static CLogger& Instance();

  CLogger();

  void Start();
  // Drops what is still queued, and waits at most ten seconds for a report that is on its way.
  void Stop();
  // `owner` gets the system's credentials dialog, should a proxy or the server ask for a login.
  void Post(const ILogBuilder& builder, HWND owner);

 private:
  struct Queue;

  static void Run(Queue& queue);
  static void SendUrl(const std::wstring& url, HWND owner);

  // Shared with the thread, which may outlive this object when the server does not answer.
  std::shared_ptr<Queue> queue_;
  UniqueHandle thread_;
};

// For reports that only one in so many installers should send.
int SampleRateFromIndex(int index);
inline constexpr int kSampleByIndex = 0xFFFF;
// True once in `rate` calls, or with kSampleByIndex once in SampleRateFromIndex(index). Never when either is 0.
bool ShouldSample(int index, int rate);
