#include "engine/net/async_socket_helper.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "engine/core/util/ip_address.h"
#include "engine/net/async_socket.h"

namespace {

constexpr wchar_t kWindowClass[] = L"NuvAsyncHelper";

// wparam: the socket's handle; lparam: the event and, in the high word, the table index.
constexpr UINT kPostedEventMessage = WM_USER;
constexpr UINT kLookupMessage = WM_USER + 1;
constexpr UINT kFirstSocketMessage = WM_USER + 2;

constexpr size_t kTableStep = 512;
constexpr size_t kTableReserve = 10;
// Message numbers from 0xC000 on belong to RegisterWindowMessage.
constexpr size_t kMaxTableSize = 0xC000 - kFirstSocketMessage;

struct ThreadList {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<AsyncSocketHelper>> helpers;
};

// Never destroyed, as static sockets may outlive any static list.
ThreadList& Threads() {
  static ThreadList& list = *new ThreadList;
  return list;
}

}  // namespace

std::shared_ptr<AsyncSocketHelper> AsyncSocketHelper::ForCurrentThread() {
  const std::lock_guard lock{Threads().mutex};
  std::erase_if(Threads().helpers, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<AsyncSocketHelper>& entry = Threads().helpers[GetCurrentThreadId()];
  std::shared_ptr<AsyncSocketHelper> helper = entry.lock();
  // A retired helper belonged to an earlier thread with the same id.
  if (!helper || !helper->Window()) entry = helper = std::make_shared<AsyncSocketHelper>();
  return helper->Window() ? helper : nullptr;
}

UINT AsyncSocketHelper::MessageOf(int index) { return kFirstSocketMessage + index; }

AsyncSocketHelper::AsyncSocketHelper() : table_(kTableStep) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = AsyncSocketHelperWndProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  // Fails harmlessly for every helper but the first.
  RegisterClassW(&window_class);
  window_ = CreateWindowExW(0, kWindowClass, kWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance,
                            nullptr);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

AsyncSocketHelper::~AsyncSocketHelper() {
  Retire();
  // Left to lookups that may still be writing; see CancelLookup.
  for (auto& [handle, lookup] : lookups_) std::ignore = lookup.buffer.release();
}

void AsyncSocketHelper::Retire() {
  const HWND window = window_.exchange(nullptr);
  if (!window) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (GetCurrentThreadId() == thread_id_) {
    DestroyWindow(window);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

std::optional<int> AsyncSocketHelper::AddSocket(AsyncSocket* socket) {
  if (used_ + kTableReserve >= table_.size()) table_.resize(std::min(table_.size() + kTableStep, kMaxTableSize));
  // Going round the table keeps a closed socket's late events away from its successor.
  for (size_t step = 0; step < table_.size(); ++step) {
    const size_t index = (next_index_ + step) % table_.size();
    if (table_[index]) continue;
    table_[index] = socket;
    ++used_;
    next_index_ = (index + 1) % table_.size();
    return index;
  }
  return std::nullopt;
}

void AsyncSocketHelper::RemoveSocket(int index) {
  table_[index] = nullptr;
  --used_;
}

bool AsyncSocketHelper::PostEvent(int index, SOCKET handle, long event, bool bypass_layers) const {
  const HWND window = window_;
  if (!window) return false;
  if (bypass_layers) return PostMessageW(window, kPostedEventMessage, handle, MAKELPARAM(event, index));
  return PostMessageW(window, MessageOf(index), handle, WSAMAKESELECTREPLY(event, 0));
}

HANDLE AsyncSocketHelper::StartLookup(AsyncSocket* socket, const std::string& host) {
  auto buffer = std::make_unique<LookupBuffer>();
  const HANDLE handle = WSAAsyncGetHostByName(window_, kLookupMessage, host.c_str(), buffer->data(), buffer->size());
  if (handle) lookups_[handle] = {socket, std::move(buffer)};
  return handle;
}

void AsyncSocketHelper::CancelLookup(HANDLE lookup) {
  // The buffer is kept until a reply shows that it is free: not every Winsock stops a lookup that is under way.
  WSACancelAsyncRequest(lookup);
  if (const auto found = lookups_.find(lookup); found != lookups_.end()) found->second.socket = nullptr;
}

LRESULT CALLBACK AsyncSocketHelper::AsyncSocketHelperWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* const helper = reinterpret_cast<AsyncSocketHelper*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The callback may destroy the last socket that holds the helper.
  const std::shared_ptr<AsyncSocketHelper> held = helper ? helper->weak_from_this().lock() : nullptr;
  if (held && held->OnMessage(message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

bool AsyncSocketHelper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kPostedEventMessage) {
    if (AsyncSocket* socket = Find(HIWORD(lparam), wparam)) socket->DeliverSelectedEvent(LOWORD(lparam), 0);
  } else if (message == kLookupMessage) {
    OnLookupReply(reinterpret_cast<HANDLE>(wparam), WSAGETASYNCERROR(lparam));
  } else if (message >= kFirstSocketMessage && message - kFirstSocketMessage < table_.size()) {
    AsyncSocket* const socket = Find(message - kFirstSocketMessage, wparam);
    if (socket) socket->OnWinsockEvent(WSAGETSELECTEVENT(lparam), WSAGETSELECTERROR(lparam));
  } else {
    return false;
  }
  return true;
}

void AsyncSocketHelper::OnLookupReply(HANDLE handle, int error) {
  const auto ended = lookups_.extract(handle);
  if (!ended || !ended.mapped().socket) return;
  const auto* host = reinterpret_cast<const hostent*>(ended.mapped().buffer->data());
  const std::vector<uint32_t> addresses = AddressesOf(error == 0 ? host : nullptr);
  if (error == 0 && addresses.empty()) error = WSANO_DATA;
  ended.mapped().socket->OnLookupEnded(error, addresses);
}

AsyncSocket* AsyncSocketHelper::Find(size_t index, SOCKET handle) const {
  AsyncSocket* const socket = index < table_.size() ? table_[index] : nullptr;
  return socket && socket->GetSocketHandle() == handle ? socket : nullptr;
}
