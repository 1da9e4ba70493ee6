#include "engine/core/util/cid_allocator.h"

CCidAllocator& CCidAllocator::Instance() {
  // Never destroyed, because other static objects release ids while they are.
  static CCidAllocator& allocator = *new CCidAllocator;
  return allocator;
}

uint32_t CCidAllocator::Allocate(ConnectionKind kind) {
  while (!used_.emplace(next_id_, kind).second) ++next_id_;
  return next_id_++;
}

void CCidAllocator::Release(uint32_t id) {
  if (id != 0 && id != UINT32_MAX) used_.erase(id);
}
