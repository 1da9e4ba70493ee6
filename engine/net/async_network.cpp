#include "engine/net/async_network.h"

#include <process.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "engine/core/log/engine_log.h"
#include "engine/core/queue/payload.h"
#include "engine/net/async_socket_helper.h"
#include "engine/net/bandwidth_limiter.h"

// What a message of the network thread points to. Each message uses the fields it needs.
struct NetRequest {
  AsyncSocket* socket = nullptr;
  uint32_t serial = 0;
  int local_port = 0;
  int type = 0;
  long events = 0;
  sockaddr_in address{};
  PostedData data;
  int flags = 0;
  std::wstring host;
  const std::function<void()>* work = nullptr;
  bool handled = false;
  bool created = false;
};

namespace {

constexpr wchar_t kWindowClass[] = L"NuvAsyncNetwork";
constexpr UINT_PTR kTickTimer = 0;
constexpr UINT kTickMs = 5;
// Longer than the system timer's own step of about 16 ms.
constexpr uint32_t kTickOverdueMs = 20;
constexpr LPARAM kOwnedRequest = 1;
constexpr size_t kConnectLimit = 8;
constexpr uint32_t kScheduleIntervalMs = 500;

std::unique_ptr<NetRequest> TakePostedRequest(WPARAM wparam, LPARAM lparam) {
  return std::unique_ptr<NetRequest>{lparam == kOwnedRequest ? reinterpret_cast<NetRequest*>(wparam) : nullptr};
}

}  // namespace

CAsyncNetwork& CAsyncNetwork::Instance() {
  // Never destroyed: a process may exit while the thread still runs.
  static CAsyncNetwork& network = *new CAsyncNetwork;
  return network;
}

uint32_t CAsyncNetwork::NewSerial() {
  static std::atomic<uint32_t> last = 0;
  return ++last;
}

bool CAsyncNetwork::Start() {
  if (thread_) return true;
  const UniqueHandle ready{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  if (!ready) return false;
  thread_.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AsyncNetworkThread, ready.Get(), 0, nullptr)));
  return thread_ && WaitForSingleObject(ready.Get(), INFINITE) == WAIT_OBJECT_0;
}

bool CAsyncNetwork::Stop() {
  // A post fails while the queue is full, and WaitStopped would then never return.
  bool running = false;
  while (const HWND window = window_) {
    running = true;
    if (PostMessageW(window, WM_DESTROY, 0, 0)) break;
    Sleep(kTickMs);
  }
  return running;
}

void CAsyncNetwork::WaitStopped() {
  if (!thread_) return;
  WaitForSingleObject(thread_.Get(), INFINITE);
  thread_.Reset();
  EngineLog().Info(L"\n%s", traffic_stat_.Summary());
}

unsigned __stdcall CAsyncNetwork::AsyncNetworkThread(void* ready_event) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = AsyncNetworkWndProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);
  const HWND window =
      CreateWindowExW(0, kWindowClass, kWindowClass, 0, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance, nullptr);

  CAsyncNetwork& network = Instance();
  if (window) {
    const std::lock_guard lock{network.stopped_mutex_};
    network.thread_id_ = GetCurrentThreadId();
    network.window_ = window;
    SetTimer(window, kTickTimer, kTickMs, nullptr);
  }
  SetEvent(ready_event);

  if (window) {
    network.RunMessageLoop(window);
    DestroyWindow(window);
  }
  UnregisterClassW(kWindowClass, window_class.hInstance);
  return 0;
}

void CAsyncNetwork::RunMessageLoop(HWND window) {
  // Held here because sockets are destroyed on other threads, which could not destroy the helper's window.
  const std::shared_ptr<AsyncSocketHelper> helper = AsyncSocketHelper::ForCurrentThread();

  // WM_QUIT alone comes only once the queue is empty, which busy sockets can put off for long.
  MSG message;
  quitting_ = false;
  while (!quitting_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    // WM_TIMER, too, waits for an empty queue: a fast download would stop every time-out and all pacing.
    if (!quitting_ && GetTickCount() - last_tick_ >= kTickOverdueMs) OnTimer();
  }

  if (helper) helper->Retire();
  {
    const std::lock_guard lock{post_mutex_};
    thread_id_ = 0;
    window_ = nullptr;
  }
  while (PeekMessageW(&message, window, WM_NET_SEND, WM_NET_CONNECT_NAME, PM_REMOVE)) {
    if (message.message != WM_QUIT) TakePostedRequest(message.wParam, message.lParam);
  }
}

LRESULT CALLBACK CAsyncNetwork::AsyncNetworkWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CAsyncNetwork& network = Instance();
  if (window != network.window_) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_DESTROY:
      network.OnDestroy();
      return 0;
    case WM_TIMER:
      network.OnTimer();
      return 0;
    case WM_NET_CREATE_SOCKET:
    case WM_NET_ADD_SOCKET:
    case WM_NET_CLOSE_SOCKET:
    case WM_NET_RUN:
      if (wparam) network.OnSentRequest(message, *reinterpret_cast<NetRequest*>(wparam));
      return 0;
    case WM_NET_SEND:
    case WM_NET_SENDTO:
    case WM_NET_CONNECT:
    case WM_NET_CONNECT_NAME:
      if (const auto request = TakePostedRequest(wparam, lparam)) network.OnPostedRequest(message, *request);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool CAsyncNetwork::SendRequest(AsyncNetworkMsg message, NetRequest& request) {
  if (const HWND window = window_) SendMessageW(window, message, reinterpret_cast<WPARAM>(&request), 0);
  return request.handled;
}

void CAsyncNetwork::SendOrHandleHere(AsyncNetworkMsg message, NetRequest& request) {
  if (SendRequest(message, request)) return;
  const std::lock_guard lock{stopped_mutex_};
  // The thread may have started in the meantime.
  if (!SendRequest(message, request)) OnSentRequest(message, request);
}

bool CAsyncNetwork::PostRequest(AsyncNetworkMsg message, NetRequest request) {
  request.serial = request.socket->serial_;
  auto owned = std::make_unique<NetRequest>(std::move(request));
  const std::lock_guard lock{post_mutex_};
  if (!window_ || !PostMessageW(window_, message, reinterpret_cast<WPARAM>(owned.get()), kOwnedRequest)) return false;
  std::ignore = owned.release();
  return true;  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the message owns the request now
}

bool CAsyncNetwork::CreateSocket(AsyncSocket* socket, int local_port, int type, long events,
                                 const sockaddr_in* bind_address) {
  NetRequest request{.socket = socket, .local_port = local_port, .type = type, .events = events};
  if (bind_address) request.address = NetworkAddress(bind_address->sin_addr.s_addr, bind_address->sin_port);
  return SendRequest(WM_NET_CREATE_SOCKET, request) && request.created;
}

void CAsyncNetwork::AddSocket(AsyncSocket* socket) {
  NetRequest request{.socket = socket};
  SendRequest(WM_NET_ADD_SOCKET, request);
}

void CAsyncNetwork::CloseSocket(AsyncSocket* socket) {
  NetRequest request{.socket = socket};
  SendOrHandleHere(WM_NET_CLOSE_SOCKET, request);
}

void CAsyncNetwork::Run(const std::function<void()>& work) {
  NetRequest request{.work = &work};
  SendOrHandleHere(WM_NET_RUN, request);
}

bool CAsyncNetwork::PostSend(AsyncSocket* socket, Bytes data, int flag) {
  return PostRequest(WM_NET_SEND, {.socket = socket, .data = std::move(data), .flags = flag});
}

bool CAsyncNetwork::PostSendTo(AsyncSocket* socket, PostedData data, const sockaddr_in& destination, int flags) {
  return PostRequest(WM_NET_SENDTO,
                     {.socket = socket, .address = destination, .data = std::move(data), .flags = flags});
}

bool CAsyncNetwork::PostConnect(AsyncSocket* socket, const sockaddr_in& address) {
  return PostRequest(WM_NET_CONNECT, {.socket = socket, .address = address});
}

bool CAsyncNetwork::PostConnectByName(AsyncSocket* socket, std::wstring host) {
  return PostRequest(WM_NET_CONNECT_NAME, {.socket = socket, .host = std::move(host)});
}

bool CAsyncNetwork::IsTrafficControl() const { return traffic_control_ || IsBacklogged(); }

void CAsyncNetwork::OnSentRequest(UINT message, NetRequest& request) {
  request.handled = true;
  switch (message) {
    case WM_NET_CREATE_SOCKET:
      request.created = OnCreateSocket(request);
      return;
    case WM_NET_ADD_SOCKET:
      return RegisterSocket(request.socket);
    case WM_NET_CLOSE_SOCKET:
      return OnCloseSocket(request.socket);
    case WM_NET_RUN:
      return (*request.work)();
  }
}

void CAsyncNetwork::OnPostedRequest(UINT message, NetRequest& request) {
  AsyncSocket* const socket = request.socket;
  if (!IsRegistered(socket) || socket->serial_ != request.serial) return;
  const sockaddr_in address = NetworkAddress(request.address.sin_addr.s_addr, request.address.sin_port);
  switch (message) {
    case WM_NET_SEND:
      return socket->OnPostedSend(std::get<Bytes>(std::move(request.data)), request.flags);
    case WM_NET_SENDTO:
      return socket->OnPostedSendTo(std::move(request.data), address, request.flags);
    case WM_NET_CONNECT:
      return socket->OnPostedConnect(address);
    case WM_NET_CONNECT_NAME:
      return socket->OnPostedConnectByName(request.host);
  }
}

bool CAsyncNetwork::OnCreateSocket(const NetRequest& request) {
  AsyncSocket* const socket = request.socket;
  const bool has_address = request.address.sin_addr.s_addr != 0 && request.address.sin_port != 0;
  const LifeWatch alive = socket->Watch();
  if (!socket->Create(request.local_port, request.type, request.events, has_address ? &request.address : nullptr)) {
    return false;
  }
  if (!alive) return false;
  AddTickSocket(socket);
  RegisterSocket(socket);
  return true;
}

void CAsyncNetwork::OnCloseSocket(AsyncSocket* socket) {
  RemoveTickSocket(socket);
  if (!UnregisterSocket(socket)) return;
  const LifeWatch alive = socket->Watch();
  socket->OnClose(0);
  if (!alive) return;
  // A closed socket must not keep a connect slot, nor be started by the scheduler.
  RemovePendingConnection(dynamic_cast<PendingConnection*>(socket));
  socket->AsyncSocket::Close();
}

void CAsyncNetwork::OnTimer() {
  const uint32_t now = GetTickCount();
  LimiterRollSecond();

  // A new order each time, so that no socket is always first at the limiter's budget.
  std::vector<AsyncSocket**> cells;
  for (AsyncSocket*& cell : tick_list_) {
    cells.push_back(&cell);
    std::swap(cells.back(), cells[rand() % cells.size()]);
  }
  for (AsyncSocket** cell : cells) {
    if (!*cell || !(*cell)->registered_) continue;
    // A socket that destroys itself has cleared its cell.
    if ((*cell)->OnTick(now) == kStopTicking && *cell) RemoveTickSocket(*cell);
  }
  tick_list_.remove(nullptr);

  ScheduleConnections();
  last_tick_ = GetTickCount();
}

void CAsyncNetwork::OnDestroy() {
  for (AsyncSocket* socket : tick_list_) {
    if (socket) RemoveTickSocket(socket);
  }
  quitting_ = true;
  PostQuitMessage(0);
}

void CAsyncNetwork::AddTickSocket(AsyncSocket* socket) {
  if (!socket->on_tick_list_.exchange(true)) tick_list_.push_back(socket);
}

bool CAsyncNetwork::RemoveTickSocket(AsyncSocket* socket) {
  const auto cell = std::ranges::find(tick_list_, socket);
  if (!socket || cell == tick_list_.end()) return false;
  *cell = nullptr;
  socket->on_tick_list_ = false;
  return true;
}

void CAsyncNetwork::RegisterSocket(AsyncSocket* socket) {
  registered_.insert(socket);
  socket->registered_ = true;
}

bool CAsyncNetwork::UnregisterSocket(AsyncSocket* socket) {
  if (registered_.erase(socket) == 0) return false;
  socket->serial_ = NewSerial();
  socket->registered_ = false;
  return true;
}

bool CAsyncNetwork::AddPendingConnection(PendingConnection* connection) {
  if (connection->listed_.exchange(true)) return false;
  pending_.push_back(connection);
  return true;
}

bool CAsyncNetwork::RemovePendingConnection(PendingConnection* connection) {
  if (std::erase(pending_, connection) == 0) return false;
  connection->listed_ = false;
  return true;
}

size_t CAsyncNetwork::CountConnecting() const {
  return std::ranges::count_if(pending_, &PendingConnection::IsConnecting);
}

bool CAsyncNetwork::IsConnectLimitReached() const { return CountConnecting() >= kConnectLimit; }

bool CAsyncNetwork::ScheduleConnections(uint32_t now) {
  if (now - last_schedule_tick_ <= kScheduleIntervalMs) return true;
  last_schedule_tick_ = now;

  size_t taken = CountConnecting();
  if (taken >= kConnectLimit) return false;
  // Starting one connection may remove any of them from the list.
  for (PendingConnection* connection : std::vector{pending_}) {
    if (std::ranges::find(pending_, connection) == pending_.end() || !connection->IsWaiting()) continue;
    connection->StartConnect();
    if (++taken == kConnectLimit) break;
  }
  return true;
}
