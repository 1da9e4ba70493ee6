#include "base/system/pools.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "common/win32.h"

namespace {

constexpr uint64_t kMaxBlockSize = uint64_t{1} << 31;

// A free slot has to hold the address of the next one.
size_t RecordSize(size_t wanted) { return std::max(wanted, sizeof(void*)); }

uint64_t PayloadFor(size_t record_size, size_t records) { return uint64_t{record_size} * std::max<size_t>(records, 1); }

uint8_t* NoMemory() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

}  // namespace

KwBlockChain::KwBlockChain(uint64_t least_payload, KwHeapAllocator& allocator) : allocator_(allocator) {
  Resize(least_payload);
}

uint8_t* KwBlockChain::Append() {
  if (capacity_ == 0) return NoMemory();
  auto* memory = static_cast<uint8_t*>(allocator_.Allocate(kLinkSize + capacity_));
  if (!memory) return nullptr;

  uint8_t* block = memory + kLinkSize;
  Next(block) = nullptr;
  (last_ ? Next(last_) : first_) = block;
  last_ = block;
  ++block_count_;
  return block;
}

void KwBlockChain::Clear() {
  while (first_) allocator_.Free(std::exchange(first_, Next(first_)) - kLinkSize);
  last_ = nullptr;
  block_count_ = 0;
}

void KwBlockChain::Resize(uint64_t least_payload) {
  Clear();
  const bool possible = least_payload <= kMaxBlockSize - kLinkSize;
  capacity_ = possible ? std::bit_ceil(least_payload + kLinkSize) - kLinkSize : 0;
}

void* KwChunkPool::Allocate(size_t size) {
  if (size > Capacity()) return NoMemory();
  if (!cursor_ || size > bytes_left_) {
    uint8_t* block = blocks_.Append();
    if (!block) return nullptr;
    cursor_ = block;
    bytes_left_ = Capacity();
  }
  bytes_left_ -= size;
  return std::exchange(cursor_, cursor_ + size);
}

KwSlotPool::KwSlotPool(size_t slot_size, size_t least_slots_per_block, KwHeapAllocator& allocator)
    : slot_size_(RecordSize(slot_size)), blocks_(PayloadFor(slot_size_, least_slots_per_block), allocator) {}

size_t KwSlotPool::BytesHeld() const {
  return blocks_.BlockCount() * (SlotsPerBlock() * slot_size_ + KwBlockChain::kLinkSize);
}

void* KwSlotPool::Allocate() {
  if (!free_list_) {
    uint8_t* block = blocks_.Append();
    if (!block) return nullptr;
    for (size_t i = 0; i < SlotsPerBlock(); ++i) Free(block + i * slot_size_);
  }
  void* slot = free_list_;
  std::memcpy(&free_list_, slot, sizeof(free_list_));
  return slot;
}

void KwSlotPool::Free(void* slot) {
  if (!slot) return;
  // A slot of odd size is not aligned for a pointer.
  std::memcpy(slot, &free_list_, sizeof(free_list_));
  free_list_ = slot;
}

void KwSlotPool::Release() {
  blocks_.Clear();
  free_list_ = nullptr;
}

KwRecordArray::KwRecordArray(size_t record_size, size_t least_records_per_block)
    : record_size_(RecordSize(record_size)),
      blocks_(PayloadFor(record_size_, least_records_per_block), KwHeapAllocator::Standard()) {}

void* KwRecordArray::Append() {
  if (!blocks_.Last() || used_in_last_block_ == RecordsPerBlock()) {
    if (!blocks_.Append()) return nullptr;
    used_in_last_block_ = 0;
  }
  ++count_;
  return blocks_.Last() + used_in_last_block_++ * record_size_;
}

void KwRecordArray::Reset() {
  blocks_.Clear();
  used_in_last_block_ = 0;
  count_ = 0;
  visited_block_ = nullptr;
}

void KwRecordArray::Reset(size_t record_size, size_t least_records_per_block) {
  Reset();
  record_size_ = RecordSize(record_size);
  blocks_.Resize(PayloadFor(record_size_, least_records_per_block));
}

void* KwRecordArray::First() { return Visit(blocks_.First()); }

void* KwRecordArray::Next() {
  if (!visited_block_) return nullptr;
  if (++visited_index_ < RecordsIn(visited_block_)) return visited_block_ + visited_index_ * record_size_;
  return Visit(KwBlockChain::Next(visited_block_));
}

void* KwRecordArray::FirstBlock(size_t& count) {
  Visit(blocks_.First());
  count = RecordsIn(visited_block_);
  return visited_block_;
}

void* KwRecordArray::NextBlock(size_t& count) {
  if (visited_block_) Visit(KwBlockChain::Next(visited_block_));
  count = RecordsIn(visited_block_);
  return visited_block_;
}

size_t KwRecordArray::RecordsIn(const uint8_t* block) const {
  if (!block) return 0;
  return block == blocks_.Last() ? used_in_last_block_ : RecordsPerBlock();
}

void* KwRecordArray::Visit(uint8_t* block) {
  visited_block_ = block;
  visited_index_ = 0;
  return block;
}
