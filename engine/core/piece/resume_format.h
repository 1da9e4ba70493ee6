// The layout of a ".mem" file: the download's length, the number of pieces, their bitmap, and a CRC-32 of these.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"

struct ResumeMemFile {
  bool operator==(const ResumeMemFile&) const = default;

  uint64_t file_length = 0;
  uint32_t bit_count = 0;
  Bytes bitmap;
};

// The length and the bit count that open the file.
inline constexpr size_t kResumeMemHeaderSize = 12;

// The size of the whole file that a header describes; nothing for a short header.
std::optional<uint64_t> ResumeMemFileSize(ByteSpan header);

enum class ResumeMemVerdict { Good, WrongSize, BadCrc };

// Changes `out` only when the verdict is Good.
ResumeMemVerdict ParseResumeMemFile(ByteSpan bytes, ResumeMemFile& out);
Bytes EncodeResumeMemFile(const ResumeMemFile& content);
