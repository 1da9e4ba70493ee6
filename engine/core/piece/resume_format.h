// The layout of a ".mem" file: the download's length, the number of pieces, their bitmap, and a CRC-32 of these.
#pragma once

#include <cstdint>

#include "common/bytes.h"

struct ResumeMemFile {
  bool operator==(const ResumeMemFile&) const = default;

  uint64_t file_length = 0;
  uint32_t bit_count = 0;
  Bytes bitmap;
};

enum class ResumeMemVerdict { Good, WrongSize, BadCrc };

// Changes `out` only when the verdict is Good.
ResumeMemVerdict ParseResumeMemFile(ByteSpan bytes, ResumeMemFile& out);
Bytes EncodeResumeMemFile(const ResumeMemFile& content);
