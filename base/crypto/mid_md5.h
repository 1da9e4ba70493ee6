// The MD5 of the machine id. With seed 0 the first Final gives the standard digest. Final clears nothing, so a second
// one goes on from there, and every stored machine id depends on just that result.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/md5_core.h"

class MidMD5 {
 public:
  void Init(uint32_t seed) {
    const auto [a, b, c, d] = Md5Core::kInitialState;
    core_ = Md5Core{{a + 11 * seed, b + 71 * seed, c + 37 * seed, d + 97 * seed}};
  }
  void Update(ByteSpan data) { core_.Update(data); }
  Md5Digest Final() { return core_.Finish(); }

 private:
  Md5Core core_;
};
