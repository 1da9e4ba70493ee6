// The bridge from WinINet's threads to the download thread. WinINet calls back until a request's handle has finally
// closed, which can be long after the download is gone, so the contexts it holds keep their pool alive.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "common/bytes.h"
#include "installer/downloadlib/internet_session.h"

// The ticks at which a connection first reached each stage.
struct RequestTicks {
  std::optional<DWORD> resolving, resolved, connecting, connected, sending, sent, redirected, completed;
};

// Where the callback leaves its news for one connection. While a request is attached, only the pool touches the fields.
struct RequestSink {
  UniqueHandle event;
  DWORD error = 0;
  RequestTicks ticks;
};

class RequestPool : public std::enable_shared_from_this<RequestPool> {
 public:
  struct Context {
    std::shared_ptr<RequestPool> pool;  // set while in use
    RequestSink* sink = nullptr;        // null once the request is closing
    std::optional<DWORD> close_tick;
    // WinINet may hold on to both while a read is pending, so they last as long as the request's handle.
    INTERNET_BUFFERSA read{};
    Bytes buffer;
  };

  // Null when the system has no handles to spare.
  static std::shared_ptr<RequestPool> Create();
  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD);

  // Needed before the first Take. Throws a DownloadError.
  void PrepareCloseWait();

  // Waits while all contexts are in use; null when `abort` is set first.
  Context* Take(RequestSink& sink, HANDLE abort);
  // Only for a context that never got a handle. WinINet's last callback returns the others.
  static void Return(Context& context);
  // No more news reaches the sink. Call it before closing the request's handle.
  void Detach(Context& context);

  DWORD TakeError(RequestSink& sink);
  // How long a handle took to close, if one was timed since the last call.
  std::optional<DWORD> TakeCloseTime();

  // Makes it safe to unload the library once all handles were closed.
  void AwaitCallbacks();

 private:
  static constexpr int kCapacity = 64;

  void Record(Context& context, DWORD status, const void* information);

  UniqueHandle free_contexts_{CreateSemaphoreW(nullptr, kCapacity, kCapacity, nullptr)};
  UniqueHandle all_returned_;
  std::mutex mutex_;
  std::array<Context, kCapacity> contexts_;
  int in_use_ = 0;
  std::optional<DWORD> close_time_;
};
