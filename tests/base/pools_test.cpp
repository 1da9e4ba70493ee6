#include "base/system/pools.h"

#include <numeric>

#include "common/win32.h"
#include "tests/support/test_support.h"

namespace {

struct CountingAllocator : KwHeapAllocator {
  void* Allocate(size_t size) override {
    sizes.push_back(size);
    return KwHeapAllocator::Allocate(size);
  }
  void Free(void* block) override {
    ++frees;
    KwHeapAllocator::Free(block);
  }

  std::vector<size_t> sizes;
  int frees = 0;
};

TEST(Memory, AFailureNamesItself) {
  SetLastError(0);
  EXPECT_EQ(KwAlloc(0x7FFF0000), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_STREQ(KwPtr<wchar_t>{KwStrDupW(L"")}.get(), L"");
  EXPECT_STREQ(KwPtr<char>{KwStrDupA("text")}.get(), "text");
  EXPECT_EQ(KwStrDupA(nullptr), nullptr);
}

TEST(Pools, ChunksFollowEachOtherUntilTheBlockIsFull) {
  KwChunkPool pool{100};
  EXPECT_EQ(pool.Allocate(125), nullptr);
  auto* first = static_cast<uint8_t*>(pool.Allocate(100));
  EXPECT_EQ(pool.Allocate(24), first + 100);
  EXPECT_NE(pool.Allocate(1), first + 124);
  EXPECT_NE(pool.Allocate(124), nullptr);
  EXPECT_EQ(KwChunkPool{SIZE_MAX}.Allocate(0), nullptr);
}

TEST(Pools, SlotsComeFromTheEndOfABlockAndAreUsedAgain) {
  CountingAllocator allocator;
  KwSlotPool pool{2, 10, allocator};
  auto* last = static_cast<uint8_t*>(pool.Allocate());
  for (int i = 1; i < 15; ++i) EXPECT_EQ(pool.Allocate(), last - 4 * i);
  pool.Free(last);
  EXPECT_EQ(pool.Allocate(), last);
  EXPECT_EQ(pool.BytesHeld(), 64u);

  pool.Allocate();
  EXPECT_EQ(allocator.sizes, (std::vector<size_t>{64, 64}));
  pool.Release();
  EXPECT_EQ(allocator.frees, 2);
  EXPECT_EQ(pool.BytesHeld(), 0u);
  EXPECT_EQ(KwSlotPool(0x10000, 0x10000).Allocate(), nullptr);
}

TEST(Pools, RecordsAreVisitedInOrder) {
  KwRecordArray array{1, 1};
  const std::vector<size_t> blocks_by_count[] = {{}, {7}, {7, 7, 2}};
  for (const auto& expected_blocks : blocks_by_count) {
    array.Reset(sizeof(int), 5);
    std::vector<int> numbers(std::reduce(expected_blocks.begin(), expected_blocks.end()));
    std::iota(numbers.begin(), numbers.end(), 100);
    for (const int number : numbers) *static_cast<int*>(array.Append()) = number;
    EXPECT_EQ(array.Count(), numbers.size());

    std::vector<int> visited;
    for (void* record = array.First(); record; record = array.Next()) visited.push_back(*static_cast<int*>(record));
    EXPECT_EQ(visited, numbers);
    std::vector<size_t> blocks;
    size_t count = 0;
    for (void* block = array.FirstBlock(count); block; block = array.NextBlock(count)) blocks.push_back(count);
    EXPECT_EQ(blocks, expected_blocks);
  }
}

}  // namespace
