// The message-only window through which Winsock reaches the sockets of one thread. For AsyncSocket's use.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/win32.h"

class AsyncSocket;

class AsyncSocketHelper : public std::enable_shared_from_this<AsyncSocketHelper> {
 public:
  // The calling thread's helper, which lives while someone holds it. Null when no window can be made.
  static std::shared_ptr<AsyncSocketHelper> ForCurrentThread();
  // The message under which the socket at a table index gets its events.
  static UINT MessageOf(int index);

  AsyncSocketHelper();
  AsyncSocketHelper(const AsyncSocketHelper&) = delete;
  AsyncSocketHelper& operator=(const AsyncSocketHelper&) = delete;
  ~AsyncSocketHelper();

  // For a thread that ends while sockets still hold its helper: gives up the window.
  void Retire();
  HWND Window() const { return window_; }

  // Nothing when the table is full.
  std::optional<int> AddSocket(AsyncSocket* socket);
  void RemoveSocket(int index);
  bool PostEvent(int index, SOCKET handle, long event, bool bypass_layers) const;

  // Null when the lookup could not be started.
  HANDLE StartLookup(AsyncSocket* socket, const std::string& host);
  void CancelLookup(HANDLE lookup);

 private:
  struct alignas(hostent) LookupBuffer : std::array<char, MAXGETHOSTSTRUCT> {};
  struct Lookup {
    AsyncSocket* socket;  // null once cancelled
    std::unique_ptr<LookupBuffer> buffer;
  };

  static LRESULT CALLBACK AsyncSocketHelperWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnLookupReply(HANDLE handle, int error);
  AsyncSocket* Find(size_t index, SOCKET handle) const;

  const DWORD thread_id_ = GetCurrentThreadId();
  std::atomic<HWND> window_ = nullptr;
  std::vector<AsyncSocket*> table_;
  size_t next_index_ = 0;
  size_t used_ = 0;
  std::map<HANDLE, Lookup> lookups_;
};
