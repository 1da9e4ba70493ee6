// The MD5 of signatures and trust records.
#pragma once

#include "common/bytes.h"
#include "common/md5_core.h"

class CertMD5 {
 public:
  void Init() { core_ = {}; }
  void Update(ByteSpan data) { core_.Update(data); }

  // Leaves nothing of the data behind.
  Md5Digest Final() {
    const Md5Digest digest = core_.Finish();
    Init();
    return digest;
  }

  // Gives the digest as the state words and clears nothing.
  const Md5Core::State& Finish() {
    core_.Finish();
    return core_.StateWords();
  }

 private:
  Md5Core core_;
};

inline Md5Digest KwDigestBuffer(ByteSpan data) {
  CertMD5 md5;
  md5.Update(data);
  return md5.Final();
}
