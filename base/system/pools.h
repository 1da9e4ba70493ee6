// Containers for many small objects, which take their memory in blocks. An allocation that fails gives null. One thread
// at a time may use a container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/system/memory.h"

// Blocks of one size, a power of two, each made of the address of the next block and a payload.
class KwBlockChain {
 public:
  static constexpr size_t kLinkSize = sizeof(void*);

  KwBlockChain(uint64_t least_payload, KwHeapAllocator& allocator);
  KwBlockChain(const KwBlockChain&) = delete;
  KwBlockChain& operator=(const KwBlockChain&) = delete;
  ~KwBlockChain() { Clear(); }

  // 0 when no block could be as large as was asked.
  size_t Capacity() const { return capacity_; }
  size_t BlockCount() const { return block_count_; }

  // A block is known by the address of its payload.
  uint8_t* Append();
  uint8_t* First() const { return first_; }
  uint8_t* Last() const { return last_; }
  static uint8_t*& Next(uint8_t* block) { return *reinterpret_cast<uint8_t**>(block - kLinkSize); }

  void Clear();
  // Also frees all blocks.
  void Resize(uint64_t least_payload);

 private:
  KwHeapAllocator& allocator_;
  size_t capacity_ = 0;
  size_t block_count_ = 0;
  uint8_t* first_ = nullptr;
  uint8_t* last_ = nullptr;
};

// Hands out chunks of any size up to its capacity, back to back, and frees them only all together.
class KwChunkPool : public KwHeapAllocator {
 public:
  explicit KwChunkPool(size_t least_capacity) : blocks_(least_capacity, Standard()) {}

  size_t Capacity() const { return blocks_.Capacity(); }

  void* Allocate(size_t size) override;
  // The pool does not know the old size, so nothing is copied.
  void* Reallocate(void*, size_t size) override { return Allocate(size); }
  void Free(void*) override {}

 private:
  KwBlockChain blocks_;
  uint8_t* cursor_ = nullptr;
  size_t bytes_left_ = 0;
};

// Hands out slots of one size and uses freed ones again.
class KwSlotPool {
 public:
  KwSlotPool(size_t slot_size, size_t least_slots_per_block, KwHeapAllocator& allocator = KwHeapAllocator::Standard());

  size_t SlotSize() const { return slot_size_; }
  size_t SlotsPerBlock() const { return blocks_.Capacity() / slot_size_; }
  size_t BytesHeld() const;

  void* Allocate();
  void Free(void* slot);
  // Frees every block, and so every slot.
  void Release();

 private:
  size_t slot_size_;
  KwBlockChain blocks_;
  void* free_list_ = nullptr;
};

// Records of one size that are only ever appended, and never move.
class KwRecordArray {
 public:
  KwRecordArray(size_t record_size, size_t least_records_per_block);
  virtual ~KwRecordArray() = default;

  size_t Count() const { return count_; }
  size_t RecordsPerBlock() const { return blocks_.Capacity() / record_size_; }

  void* Append();
  void Reset();
  void Reset(size_t record_size, size_t least_records_per_block);

  // Iteration by record or by block; null ends it. A block is given as its first record and the number it holds.
  void* First();
  void* Next();
  void* FirstBlock(size_t& count);
  void* NextBlock(size_t& count);

 private:
  size_t RecordsIn(const uint8_t* block) const;
  void* Visit(uint8_t* block);

  size_t record_size_;
  KwBlockChain blocks_;
  size_t used_in_last_block_ = 0;
  size_t count_ = 0;
  uint8_t* visited_block_ = nullptr;
  size_t visited_index_ = 0;
};
