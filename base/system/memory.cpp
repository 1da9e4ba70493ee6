#include "base/system/memory.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/win32.h"

namespace {

void* NoteFailure(void* block) {
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

template <typename Char>
Char* Duplicate(const Char* text) {
  if (!text) return nullptr;
  const size_t count = std::char_traits<Char>::length(text) + 1;
  auto* copy = static_cast<Char*>(KwAlloc(count * sizeof(Char)));
  if (copy) std::copy_n(text, count, copy);
  return copy;
}

}  // namespace

// A size of 0 is raised to 1, so that null always means failure and realloc never frees.
void* KwAlloc(size_t size) { return NoteFailure(std::malloc(std::max<size_t>(size, 1))); }
void* KwRealloc(void* block, size_t size) { return NoteFailure(std::realloc(block, std::max<size_t>(size, 1))); }
void KwFree(void* block) { std::free(block); }

char* KwStrDupA(const char* text) { return Duplicate(text); }
wchar_t* KwStrDupW(const wchar_t* text) { return Duplicate(text); }

void* KwAllocCallback(void*, size_t size) { return KwAlloc(size); }
void* KwReallocCallback(void*, void* block, size_t size) { return KwRealloc(block, size); }
void KwFreeCallback(void*, void* block) { KwFree(block); }

KwHeapAllocator& KwHeapAllocator::Standard() {
  static KwHeapAllocator allocator;
  return allocator;
}
