#pragma once

#include <mutex>
#include <utility>

// A value too large for std::atomic that one thread replaces while others read it. Readers get a copy.
template <typename T>
class Guarded {
 public:
  T Get() const {
    const std::lock_guard lock{mutex_};
    return value_;
  }
  void Set(T value) {
    const std::lock_guard lock{mutex_};
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
