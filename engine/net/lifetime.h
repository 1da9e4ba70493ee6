// Lets code that calls out find out afterwards whether the call destroyed the object it was working for:
//
//   const LifeWatch alive = Watch();
//   owner_->OnSomething();
//   if (!alive) return;
#pragma once

#include <memory>
#include <utility>

class LifeWatch {
 public:
  explicit LifeWatch(std::weak_ptr<const void> token) : token_(std::move(token)) {}

  explicit operator bool() const { return !token_.expired(); }

 private:
  std::weak_ptr<const void> token_;
};

// A member of the object that is to be watched.
class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  LifeWatch Watch() const { return LifeWatch{token_}; }

 private:
  std::shared_ptr<const void> token_ = std::make_shared<char>();
};
