#include "installer/downloadlib/request_pool.h"

#include <algorithm>

#include "installer/downloadlib/download_error.h"

namespace {

constexpr size_t kReadBufferSize = 8192;
constexpr DWORD kCloseWaitMs = 1000;
// The last callback still has to leave our code after it has signalled.
constexpr DWORD kCallbackExitMs = 20;

constexpr struct {
  DWORD status;
  std::optional<DWORD> RequestTicks::*tick;
} kStages[] = {
    {INTERNET_STATUS_RESOLVING_NAME, &RequestTicks::resolving},
    {INTERNET_STATUS_NAME_RESOLVED, &RequestTicks::resolved},
    {INTERNET_STATUS_CONNECTING_TO_SERVER, &RequestTicks::connecting},
    {INTERNET_STATUS_CONNECTED_TO_SERVER, &RequestTicks::connected},
    {INTERNET_STATUS_SENDING_REQUEST, &RequestTicks::sending},
    {INTERNET_STATUS_REQUEST_SENT, &RequestTicks::sent},
    {INTERNET_STATUS_REDIRECT, &RequestTicks::redirected},
    {INTERNET_STATUS_REQUEST_COMPLETE, &RequestTicks::completed},
};

}  // namespace

std::shared_ptr<RequestPool> RequestPool::Create() {
  auto pool = std::make_shared<RequestPool>();
  return pool->free_contexts_ ? pool : nullptr;
}

void RequestPool::PrepareCloseWait() {
  if (!all_returned_) all_returned_.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!all_returned_) throw DownloadError(GetLastError(), L"创建关闭等待事件失败");
}

void CALLBACK RequestPool::OnStatus(HINTERNET, DWORD_PTR context_address, DWORD status, void* information, DWORD) {
  auto* context = reinterpret_cast<Context*>(context_address);
  if (!context) return;
  if (status == INTERNET_STATUS_HANDLE_CLOSING) {
    Return(*context);
  } else {
    context->pool->Record(*context, status, information);
  }
}

void RequestPool::Record(Context& context, DWORD status, const void* information) {
  const auto stage = std::ranges::find_if(kStages, [=](const auto& entry) { return entry.status == status; });
  if (stage == std::end(kStages)) return;
  const std::lock_guard lock{mutex_};
  if (!context.sink) return;
  if (auto& tick = context.sink->ticks.*stage->tick; !tick) tick = GetTickCount();
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
    context.sink->error = result->dwResult == 0 ? result->dwError : 0;
    SetEvent(context.sink->event.Get());
  }
}

RequestPool::Context* RequestPool::Take(RequestSink& sink, HANDLE abort) {
  Bytes buffer(kReadBufferSize);
  const HANDLE handles[] = {free_contexts_.Get(), abort};
  if (WaitForMultipleObjects(std::size(handles), handles, FALSE, INFINITE) != WAIT_OBJECT_0) return nullptr;
  const std::lock_guard lock{mutex_};
  Context& context = *std::ranges::find_if(contexts_, [](const Context& entry) { return !entry.pool; });
  context = {.pool = shared_from_this(), .sink = &sink, .buffer = std::move(buffer)};
  sink.error = 0;
  ResetEvent(sink.event.Get());
  if (in_use_++ == 0) ResetEvent(all_returned_.Get());
  return &context;
}

void RequestPool::Return(Context& context) {
  const std::shared_ptr<RequestPool> pool = context.pool;
  // A request that fails to open may have had its last callback all the same.
  if (!pool) return;
  const std::lock_guard lock{pool->mutex_};
  if (context.close_tick) pool->close_time_ = GetTickCount() - *context.close_tick;
  context = {};
  ReleaseSemaphore(pool->free_contexts_.Get(), 1, nullptr);
  if (--pool->in_use_ == 0) SetEvent(pool->all_returned_.Get());
}

void RequestPool::Detach(Context& context) {
  const std::lock_guard lock{mutex_};
  ResetEvent(std::exchange(context.sink, nullptr)->event.Get());
  context.close_tick = GetTickCount();
}

DWORD RequestPool::TakeError(RequestSink& sink) {
  const std::lock_guard lock{mutex_};
  return std::exchange(sink.error, 0);
}

std::optional<DWORD> RequestPool::TakeCloseTime() {
  const std::lock_guard lock{mutex_};
  return std::exchange(close_time_, std::nullopt);
}

void RequestPool::AwaitCallbacks() {
  if (WaitForSingleObject(all_returned_.Get(), kCloseWaitMs) == WAIT_OBJECT_0) {
    Sleep(kCallbackExitMs);
    return;
  }
  // A request is stuck on a silent server. Rather than keep the caller waiting, stay loaded for its last callback.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&kStages), &self);
}
