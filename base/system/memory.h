// The base library's heap. A failure leaves ERROR_NOT_ENOUGH_MEMORY, so that a system error recorded next names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

void* KwAlloc(size_t size);
// After a failure the old block is still the caller's.
void* KwRealloc(void* block, size_t size);
void KwFree(void* block);

// Copies into a new KwAlloc block; null gives null.
char* KwStrDupA(const char* text);
wchar_t* KwStrDupW(const wchar_t* text);

// For libraries that take allocator callbacks with a context.
void* KwAllocCallback(void* context, size_t size);
void* KwReallocCallback(void* context, void* block, size_t size);
void KwFreeCallback(void* context, void* block);

struct KwFreeDeleter {
  void operator()(void* block) const { KwFree(block); }
};

// Owns a KwAlloc block. No destructor of T is run.
template <typename T>
using KwPtr = std::unique_ptr<T, KwFreeDeleter>;
using KwBuffer = KwPtr<uint8_t[]>;

inline KwBuffer KwAllocBuffer(size_t size) { return KwBuffer{static_cast<uint8_t*>(KwAlloc(size))}; }

// Where a pool gets its blocks. This class itself uses the library's heap.
class KwHeapAllocator {
 public:
  static KwHeapAllocator& Standard();

  virtual ~KwHeapAllocator() = default;
  virtual void Free(void* block) { KwFree(block); }
  virtual void* Allocate(size_t size) { return KwAlloc(size); }
  virtual void* Reallocate(void* block, size_t size) { return KwRealloc(block, size); }
};
