// The engine's network thread. Every asynchronous socket is created, ticked, fed and closed on it; other threads hand
// it requests through its hidden window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "engine/net/async_socket.h"
#include "engine/net/pending_connection.h"
#include "engine/net/traffic_stat.h"

enum AsyncNetworkMsg : UINT {
  // Sent; the request is on the sender's stack.
  WM_NET_CREATE_SOCKET = WM_USER + 200,
  WM_NET_ADD_SOCKET = WM_USER + 201,
  WM_NET_CLOSE_SOCKET = WM_USER + 202,
  // Posted; the message owns the request.
  WM_NET_SEND = WM_USER + 203,
  WM_NET_SENDTO = WM_USER + 204,
  WM_NET_CONNECT = WM_USER + 205,
  WM_NET_CONNECT_NAME = WM_USER + 206,
  // Sent.
  WM_NET_RUN = WM_USER + 207,
};

struct NetRequest;

class CAsyncNetwork {
 public:
  static CAsyncNetwork& Instance();

  // Returns once sockets can be created.
  bool Start();
  // Asks the thread to end; false when it is not running. Sockets are left for their owners to close.
  bool Stop();
  void WaitStopped();

  // From any thread. These return when the network thread has done the work.

  // Creates the handle, registers the socket and puts it on the tick list. `bind_address` counts only when both its
  // address and its port are set.
  bool CreateSocket(AsyncSocket* socket, int local_port, int type, long events = kAllSocketEvents,
                    const sockaddr_in* bind_address = nullptr);
  // Registers a socket that has no handle of its own.
  void AddSocket(AsyncSocket* socket);
  // A registered socket leaves the lists and gets OnClose(0); then AsyncSocket::Close itself runs, not an override, so
  // an override may call this. Works also after the thread has ended.
  void CloseSocket(AsyncSocket* socket);
  // Runs `work` between two callbacks of the network thread; when there is no such thread, on the caller's.
  void Run(const std::function<void()>& work);

  // From any thread. These return at once, false when nothing was posted. A request is dropped when its socket is not
  // registered on arrival, or was unregistered in between.
  bool PostSend(AsyncSocket* socket, Bytes data, int flag = 0);
  bool PostSendTo(AsyncSocket* socket, PostedData data, const sockaddr_in& destination, int flags = 0);
  bool PostConnect(AsyncSocket* socket, const sockaddr_in& address);
  bool PostConnectByName(AsyncSocket* socket, std::wstring host);

  // Back-pressure from the task manager: HTTP connections read nothing while it is on.
  void StartTrafficControl() { traffic_control_ = true; }
  void StopTrafficControl() { traffic_control_ = false; }
  bool IsTrafficControlFlagSet() const { return traffic_control_; }
  // Also on while too many received bytes wait in the engine's queues.
  bool IsTrafficControl() const;

  HWND GetWindow() const { return window_; }
  bool IsNetworkThread() const { return GetCurrentThreadId() == thread_id_; }

  // Network thread only.
  CTrafficStat& TrafficStat() { return traffic_stat_; }

  void AddTickSocket(AsyncSocket* socket);
  bool RemoveTickSocket(AsyncSocket* socket);
  void RegisterSocket(AsyncSocket* socket);
  bool UnregisterSocket(AsyncSocket* socket);
  bool IsRegistered(AsyncSocket* socket) const { return registered_.contains(socket); }

  bool AddPendingConnection(PendingConnection* connection);
  bool RemovePendingConnection(PendingConnection* connection);
  bool IsConnectLimitReached() const;
  // Starts waiting connections, at most every 500 ms. False when every slot is taken.
  bool ScheduleConnections(uint32_t now = GetTickCount());

 private:
  friend class AsyncSocket;

  CAsyncNetwork() = default;

  static uint32_t NewSerial();
  static unsigned __stdcall AsyncNetworkThread(void* ready_event);
  static LRESULT CALLBACK AsyncNetworkWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  void RunMessageLoop(HWND window);
  bool SendRequest(AsyncNetworkMsg message, NetRequest& request);
  void SendOrHandleHere(AsyncNetworkMsg message, NetRequest& request);
  bool PostRequest(AsyncNetworkMsg message, NetRequest request);

  void OnSentRequest(UINT message, NetRequest& request);
  void OnPostedRequest(UINT message, NetRequest& request);
  bool OnCreateSocket(const NetRequest& request);
  void OnCloseSocket(AsyncSocket* socket);
  void OnTimer();
  void OnDestroy();
  size_t CountConnecting() const;

  std::atomic<HWND> window_ = nullptr;
  std::atomic<DWORD> thread_id_ = 0;
  UniqueHandle thread_;
  bool quitting_ = false;
  uint32_t last_tick_ = 0;
  // Keeps a request from being posted after the ending thread has emptied its queue.
  std::mutex post_mutex_;
  // Stands in for the thread while there is none.
  std::recursive_mutex stopped_mutex_;

  std::atomic<bool> traffic_control_ = false;
  uint32_t last_schedule_tick_ = GetTickCount();
  CTrafficStat traffic_stat_;
  // A socket that leaves becomes a null cell until the end of the next tick, so that a running tick stays valid.
  std::list<AsyncSocket*> tick_list_;
  std::vector<PendingConnection*> pending_;
  std::set<AsyncSocket*> registered_;
};
