#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/queue/msg_queue.h"
#include "engine/core/queue/task_queue.h"
#include "tests/support/test_support.h"

namespace {

std::vector<int> PopAll(CMsgQueue<int>& queue) {
  std::vector<int> values;
  for (int value; queue.Pop(0, value);) values.push_back(value);
  return values;
}

TEST(MsgQueue, KeepsOrderAndLosesNothingUnderSeveralProducers) {
  constexpr int kProducers = 4, kEach = 3000;
  CMsgQueue<std::pair<int, int>> queue;
  ASSERT_TRUE(queue.Init(16));
  std::vector<std::jthread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&queue, producer] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(queue.Push({producer, i}));
    });
  }

  std::vector<int> next(kProducers);
  for (int taken = 0; taken < kProducers * kEach;) {
    // The short time-out makes wake-ups race with time-outs.
    std::pair<int, int> element;
    if (!queue.Pop(1, element)) continue;
    EXPECT_EQ(element.second, next[element.first]++);
    EXPECT_LE(queue.GetCount(), 16);
    ++taken;
  }
  EXPECT_EQ(queue.GetCount(), 0);
}

TEST(MsgQueue, WorksOnlyBetweenInitAndClose) {
  CMsgQueue<int> queue;
  EXPECT_FALSE(queue.Push(1));
  EXPECT_FALSE(queue.Init(0));
  ASSERT_TRUE(queue.Init(1));
  EXPECT_FALSE(queue.Init(1));
  int value = 0;
  EXPECT_FALSE(queue.Pop(20, value));

  ASSERT_TRUE(queue.Push(1));
  std::jthread blocked{[&] { EXPECT_FALSE(queue.Push(2)); }};
  queue.Close();
  blocked.join();
  EXPECT_FALSE(queue.Pop(INFINITE, value));
  EXPECT_TRUE(queue.Init(1));
}

TEST(MsgQueue, KeepsOrderAcrossTheWrapAndBeyondTheCapacity) {
  CMsgQueue<int> queue;
  ASSERT_TRUE(queue.Init(3));
  queue.Push(2);
  queue.PushFront(1);
  for (const int value : {3, 4, 5}) ASSERT_TRUE(queue.PushWithoutWaiting(value));
  EXPECT_EQ(PopAll(queue), (std::vector{1, 2, 3, 4, 5}));
}

TEST(MsgQueue, TellsItsCallbackAndHooks) {
  struct Hooks : CMsgQueue<int>::LockHooks {
    void Before(QueueOp op, const int* element) override { calls += Text('<', op, element); }
    void After(QueueOp op, const int* element) override { calls += Text('>', op, element); }
    static std::string Text(char side, QueueOp op, const int* element) {
      return side + std::to_string(static_cast<int>(op)) + (element ? ":" + std::to_string(*element) : "");
    }
    std::string calls;
  } hooks;
  std::vector<int> drained;
  CMsgQueue<int> queue;
  ASSERT_TRUE(queue.Init(
      3, [&](int value) { drained.push_back(value); }, &hooks));

  for (const int value : {7, 8, 9}) queue.Push(value);
  int value = 0;
  queue.Pop(0, value);
  EXPECT_TRUE(queue.Drain(1000));
  EXPECT_EQ(drained, (std::vector{8, 9}));
  EXPECT_EQ(hooks.calls, "<1:7>1:7<1:8>1:8<1:9>1:9<2:7>2:7<0>0");
  EXPECT_TRUE(queue.Push(10));
  EXPECT_EQ(PopAll(queue), std::vector{10});
}

class TaskQueueTest : public testing::Test {
  void SetUp() override { ASSERT_TRUE(TaskQueue::Open()); }
  void TearDown() override { TaskQueue::Close(); }
};

TEST_F(TaskQueueTest, BacklogFollowsTheBytesUntilTheyAreFreed) {
  const Bytes block(kBacklogBudgetBytes / 10);
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(IsBacklogged());
    TaskQueue::PostEventData(1, HttpMsgData, 1, block);
  }
  EXPECT_TRUE(IsBacklogged());

  std::vector<Payload> with_the_disk;
  while (auto msg = TaskQueue::Take(0)) with_the_disk.push_back(std::move(msg->data));
  with_the_disk.resize(4);
  EXPECT_TRUE(IsBacklogged());
  with_the_disk.resize(3);
  EXPECT_FALSE(IsBacklogged());
}

TEST_F(TaskQueueTest, AFullQueueHoldsUpNeitherTheReaderNorAThreadItWaitsFor) {
  TaskQueue::Take(0);
  for (int i = 0; i <= kQueueCapacity; ++i) ASSERT_TRUE(TaskQueue::PostEvent1(1, EVT_PEER_SEED_DONE, i));
  std::jthread{[] {
    for (int i = 1; i <= 1000; ++i) EXPECT_TRUE(TaskQueue::PostEvent1(1, EVT_DISK_OPEN, kQueueCapacity + i));
  }}.join();

  uint64_t expected = 0;
  while (const auto msg = TaskQueue::Take(0)) ASSERT_EQ(msg->p1, expected++);
  EXPECT_EQ(expected, kQueueCapacity + 1001u);
}

TEST_F(TaskQueueTest, RefusesPostsOnceClosed) {
  TaskQueue::PostData(1, HttpMsgData, Bytes(kBacklogBudgetBytes / 2));
  TaskQueue::Close();
  EXPECT_EQ(BacklogLoad(), 0);
  EXPECT_FALSE(TaskQueue::PostCmd(1, KNL_START_TASK));
}

// An incoming peer's connection that is discarded waits for the network thread, which may be posting just then.
TEST_F(TaskQueueTest, ClosingHoldsUpNoThreadThatADiscardedMessageWaitsFor) {
  struct WaitsForAPoster : KnlAttachment {
    ~WaitsForAPoster() override {
      std::jthread{[] { EXPECT_FALSE(TaskQueue::PostEvent1(1, EVT_PEER_SEED_DONE, 1)); }}.join();
    }
  };
  ASSERT_TRUE(TaskQueue::PostMsg({.type = EVT_PEER_INCOMING, .attachment = std::make_shared<WaitsForAPoster>()}));
  TaskQueue::Close();
}

}  // namespace
