// Feeds the download library the end of a partial file, and a Content-Range.
// Sources: installer/downloadlib/segments.cpp installer/downloadlib/response_extent.cpp
#include <cstdlib>

#include "common/md5_core.h"
#include "installer/downloadlib/response_extent.h"
#include "installer/downloadlib/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kFileSize = 65536;
  const ByteSpan input{data, size};
  ReadExtent({.content_range = std::string{AsText(input)}}).Fits(1, kFileSize);
  ParseResumeData(input, kFileSize, "");

  // No mutation finds a matching digest, so the input also goes in as the table under a sound trailer.
  const ByteSpan table = input.first(size - size % 28);
  ByteWriter tail;
  tail.Append(table).U32Le(size / 28).U64Le(kFileSize).Zeros(256).Append(Md5Core::Of(table)).U32Le(0x4C5A4659);
  const auto segments = ParseResumeData(tail.View(), kFileSize, "");
  if (segments && BytesHeld(*segments) >= kFileSize) std::abort();
  return 0;
}
