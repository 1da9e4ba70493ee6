// The bounded first-in-first-out queue through which the engine's threads hand each other work. Any number of threads
// may push and pop. The kernel is entered only to sleep or to wake a sleeper, so a busy queue costs no system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/unique_handle.h"

// The capacity of every queue of the engine.
inline constexpr int kQueueCapacity = 16384;

enum class QueueOp { Drain = 0, Push = 1, Pop = 2 };

template <typename Element>
class CMsgQueue {
 public:
  using DrainCallback = std::function<void(Element&)>;

  // Called with the lock held, around every operation. `element` is null for a drain.
  class LockHooks {
   public:
    virtual void Before(QueueOp op, const Element* element) = 0;
    virtual void After(QueueOp op, const Element* element) = 0;

   protected:
    ~LockHooks() = default;
  };

  CMsgQueue() = default;
  CMsgQueue(const CMsgQueue&) = delete;
  CMsgQueue& operator=(const CMsgQueue&) = delete;
  virtual ~CMsgQueue() { Close(); }

  // False when the queue is open already, the capacity is 0 or resources are missing.
  bool Init(int capacity, DrainCallback on_drain = {}, LockHooks* hooks = nullptr) {
    const std::lock_guard lock{mutex_};
    if (IsOpen() || capacity <= 0 || !producers_.Prepare() || !consumers_.Prepare()) return false;
    if (!ResizeRing(capacity)) return false;
    capacity_ = capacity;
    on_drain_ = std::move(on_drain);
    hooks_ = hooks;
    return true;
  }

  // Drains the queue and fails every waiting and every later operation, until the next Init.
  void Close() {
    std::vector<Element> discarded;
    const std::lock_guard lock{mutex_};
    discarded = DrainLocked();
    capacity_ = 0;
    on_drain_ = {};
    hooks_ = nullptr;
    producers_.WakeAll();
    consumers_.WakeAll();
  }

  // These two wait while the queue is full. False when it is closed.
  bool Push(Element element) { return Insert(element, End::Tail, WhenFull::Wait); }
  bool PushFront(Element element) { return Insert(element, End::Head, WhenFull::Wait); }
  // For a producer that the consumer may itself be waiting for.
  bool PushWithoutWaiting(Element element) { return Insert(element, End::Tail, WhenFull::Exceed); }

  // False when the time-out passed first or the queue is closed.
  bool Pop(DWORD timeout_ms, Element& element) {
    const DWORD start = GetTickCount();
    Lock lock{mutex_};
    while (count_ == 0) {
      const DWORD waited = timeout_ms == INFINITE ? 0 : GetTickCount() - start;
      if (!IsOpen() || waited >= timeout_ms) return false;
      if (!consumers_.Sleep(lock, timeout_ms - waited) && count_ == 0) return false;
    }
    if (hooks_) hooks_->Before(QueueOp::Pop, &ring_[head_]);
    element = TakeHead();
    if (hooks_) hooks_->After(QueueOp::Pop, &element);
    if (count_ < capacity_) producers_.WakeOne();
    return true;
  }

  // Removes every element and hands each to the drain callback. False when the lock was not obtained in time.
  bool Drain(DWORD timeout_ms = INFINITE) {
    std::vector<Element> discarded;
    const Lock lock{mutex_, std::chrono::milliseconds{timeout_ms}};
    if (!lock) return false;
    discarded = DrainLocked();
    producers_.WakeAll();
    return true;
  }

  int GetCount() const { return count_; }
  bool IsOpen() const { return capacity_ > 0; }

 private:
  using Lock = std::unique_lock<std::timed_mutex>;
  enum class End { Head, Tail };
  enum class WhenFull { Wait, Exceed };

  // The threads that sleep on one side of the queue; Windows XP has no condition variables. Used with the lock held.
  class Sleepers {
   public:
    bool Prepare() {
      if (!semaphore_) semaphore_.Reset(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr));
      return static_cast<bool>(semaphore_);
    }
    bool Sleep(Lock& lock, DWORD timeout_ms) {
      ++asleep_;
      lock.unlock();
      const bool woken = WaitForSingleObject(semaphore_.Get(), timeout_ms) == WAIT_OBJECT_0;
      lock.lock();
      if (woken) return true;
      // A wake-up may have been issued between the time-out and the lock.
      if (asleep_ == 0) return WaitForSingleObject(semaphore_.Get(), 0) == WAIT_OBJECT_0;
      --asleep_;
      return false;
    }
    void WakeOne() { Wake(asleep_ > 0 ? 1 : 0); }
    void WakeAll() { Wake(asleep_); }

   private:
    void Wake(LONG count) {
      if (count == 0) return;
      asleep_ -= count;
      ReleaseSemaphore(semaphore_.Get(), count, nullptr);
    }

    UniqueHandle semaphore_;
    LONG asleep_ = 0;  // sleepers for whom no wake-up has been issued
  };

  bool Insert(Element& element, End end, WhenFull when_full) {
    Lock lock{mutex_};
    while (IsOpen() && when_full == WhenFull::Wait && count_ >= capacity_) {
      if (!producers_.Sleep(lock, INFINITE)) return false;
    }
    if (!IsOpen()) return false;
    const bool needs_room = std::cmp_equal(GetCount(), ring_.size());
    if (needs_room && !ResizeRing(std::max<size_t>(ring_.size() * 2, capacity_))) return false;

    if (hooks_) hooks_->Before(QueueOp::Push, &element);
    if (end == End::Head) head_ = (head_ + ring_.size() - 1) % ring_.size();
    Element& slot = ring_[end == End::Head ? head_ : (head_ + count_) % ring_.size()];
    slot = std::move(element);
    ++count_;
    if (hooks_) hooks_->After(QueueOp::Push, &slot);
    consumers_.WakeOne();
    return true;
  }

  Element TakeHead() {
    Element element = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return element;
  }

  // The result must outlive the lock: destroying an element can mean waiting for a thread that is about to push.
  [[nodiscard]] std::vector<Element> DrainLocked() {
    if (hooks_) hooks_->Before(QueueOp::Drain, nullptr);
    for (int i = 0; on_drain_ && i < count_; ++i) on_drain_(ring_[(head_ + i) % ring_.size()]);
    count_ = 0;
    if (hooks_) hooks_->After(QueueOp::Drain, nullptr);
    return std::exchange(ring_, {});
  }

  bool ResizeRing(size_t slots) try {
    std::vector<Element> ring(slots);
    for (int i = 0; i < count_; ++i) ring[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(ring);
    head_ = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }

  std::timed_mutex mutex_;
  std::vector<Element> ring_;
  size_t head_ = 0;
  std::atomic<int> count_ = 0;
  std::atomic<int> capacity_ = 0;  // 0 while the queue is closed
  Sleepers producers_;
  Sleepers consumers_;
  DrainCallback on_drain_;
  LockHooks* hooks_ = nullptr;
};
