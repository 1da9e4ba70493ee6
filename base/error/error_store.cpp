#include "base/error/error_store.h"

#include <cwchar>
#include <string>

#include "common/scope_exit.h"
#include "common/unique_handle.h"

namespace {

constexpr wchar_t kStoreName[] = L"1830B7BD-F7A3-4c4d-989B-C004DE465EDE";

KwErrorStore* module_store = nullptr;

// The process heap outlives the module that allocates, which a C runtime's heap need not.
template <typename T>
T* AllocateZeroed() {
  return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(T)));
}

void FreeToProcessHeap(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void DropRecord(KwErrorRecord* record) {
  record->previous->next = record->next;
  record->next->previous = record->previous;
  FreeToProcessHeap(record);
}

KwErrorStore* FindPublishedStore() {
  wchar_t text[32];
  const DWORD length = GetEnvironmentVariableW(kStoreName, text, std::size(text));
  if (length == 0 || length >= std::size(text)) return nullptr;

  wchar_t* rest = nullptr;
  if (std::wcstoul(text, &rest, 16) != GetCurrentProcessId() || *rest != L':') return nullptr;
  auto* store = reinterpret_cast<KwErrorStore*>(std::wcstoul(rest + 1, nullptr, 16));
  // The variable is inherited and process ids are used again, so the address may be that of another process.
  const bool is_ours =
      store && HeapValidate(GetProcessHeap(), 0, store) && HeapSize(GetProcessHeap(), 0, store) == sizeof(*store);
  return is_ours ? store : nullptr;
}

// On success the store owns the mutex.
KwErrorStore* CreateStore(UniqueHandle& mutex) {
  Unique<KwErrorStore*, FreeToProcessHeap> store{AllocateZeroed<KwErrorStore>()};
  if (!store) return nullptr;
  const std::wstring address = Format(L"%x:%x", GetCurrentProcessId(), store.Get());
  Unique<DWORD, TlsFree, -1> tls_index{TlsAlloc()};
  if (!tls_index || !SetEnvironmentVariableW(kStoreName, address.c_str())) return nullptr;

  KwErrorStore* made = store.Release();
  made->mutex = mutex.Release();
  made->tls_index = tls_index.Release();
  made->list.next = made->list.previous = &made->list;
  return made;
}

bool HasEnded(DWORD thread_id) {
  if (const UniqueHandle thread{OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread_id)}) return false;
  if (GetLastError() == ERROR_INVALID_PARAMETER) return true;
  OutputDebugStringW(L"****** 其它错误 ******\n");
  return false;
}

// Frees the records of threads that are gone, but gives the one that an earlier thread with the caller's id has left.
KwErrorRecord* PurgeRecords(KwErrorStore& store) {
  KwErrorRecord* own = nullptr;
  for (KwErrorRecord* next = store.list.next; next != &store.list;) {
    KwErrorRecord* record = std::exchange(next, next->next);
    if (record->thread_id == GetCurrentThreadId()) {
      own = record;
    } else if (HasEnded(record->thread_id)) {
      DropRecord(record);
    }
  }
  return own;
}

KwErrorRecord* AppendRecord(KwErrorStore& store) {
  auto* record = AllocateZeroed<KwErrorRecord>();
  if (!record) {
    // There is nowhere to record this one.
    OutputDebugStringW(L"dev/include/KwTL: 内存空间不足\n");
    return nullptr;
  }
  record->next = &store.list;
  record->previous = store.list.previous;
  record->previous->next = record;
  store.list.previous = record;
  return record;
}

struct ModuleLifetime {
  ModuleLifetime() { KwAttachErrorStore(); }
  ~ModuleLifetime() { KwReleaseErrorStore(); }
};

// Ahead of the ordinary static objects, whose constructors and destructors may record errors.
[[gnu::init_priority(101)]] const ModuleLifetime module_lifetime;

}  // namespace

bool KwAttachErrorStore() {
  const std::wstring name = Format(L"%s %u", kStoreName, GetCurrentProcessId());
  UniqueHandle mutex{CreateMutexW(nullptr, TRUE, name.c_str())};
  if (!mutex) return false;
  const bool mutex_existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex_existed) WaitForSingleObject(mutex.Get(), INFINITE);
  const ScopeExit unlock{[held = mutex.Get()] { ReleaseMutex(held); }};

  // A store keeps its mutex open, so with a new mutex there cannot be one.
  module_store = mutex_existed ? FindPublishedStore() : nullptr;
  if (!module_store) module_store = CreateStore(mutex);
  if (!module_store) {
    SetEnvironmentVariableW(kStoreName, nullptr);
    return false;
  }
  ++module_store->references;
  return true;
}

void KwReleaseErrorStore() {
  KwErrorStore* store = std::exchange(module_store, nullptr);
  if (!store) return;
  WaitForSingleObject(store->mutex, INFINITE);
  const bool is_last = --store->references == 0;
  if (is_last) SetEnvironmentVariableW(kStoreName, nullptr);
  ReleaseMutex(store->mutex);
  if (!is_last) return;

  TlsFree(store->tls_index);
  CloseHandle(store->mutex);
  while (store->list.next != &store->list) DropRecord(store->list.next);
  FreeToProcessHeap(store);
}

KwErrorRecord* KwFindThreadErrorRecord() {
  if (!module_store) return nullptr;
  const DWORD error = GetLastError();
  auto* record = static_cast<KwErrorRecord*>(TlsGetValue(module_store->tls_index));
  SetLastError(error);
  return record;
}

KwErrorRecord* KwGetThreadErrorRecord() {
  KwErrorRecord* record = KwFindThreadErrorRecord();
  if (record || !module_store) return record;

  WaitForSingleObject(module_store->mutex, INFINITE);
  const ScopeExit unlock{[] { ReleaseMutex(module_store->mutex); }};
  record = PurgeRecords(*module_store);
  if (!record) record = AppendRecord(*module_store);
  if (!record) return nullptr;
  record->thread_id = GetCurrentThreadId();
  TlsSetValue(module_store->tls_index, record);
  return record;
}
