// MD5 of buffers and files. An object has no state, so any thread may use any.
#pragma once

#include "base/system/file_handle.h"
#include "common/bytes.h"
#include "common/md5_core.h"

class CKwMD5 {
 public:
  using Context = Md5Core;

  static void Init(Context& context) { context = {}; }
  static void Update(Context& context, ByteSpan data) { context.Update(data); }
  // Leaves nothing of the data in the context.
  static void Final(Md5Digest& digest, Context& context) {
    digest = context.Digest();
    context = {};
  }

  static void DigestBuffer(Md5Digest& digest, ByteSpan data) { digest = Md5Core::Of(data); }
  // These answer 1, or 0 with the reason in the thread's error record.
  static int DigestFile(const wchar_t* path, Md5Digest& digest);
  static int DigestHandle(KwFileHandle file, Md5Digest& digest);
};
