// The parts of the file that connections work on side by side, and the trailer that carries them over an interruption.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.h"

inline constexpr uint64_t kSegmentUnit = 8192;
inline constexpr int kNoOwner = -1;

struct DownloadSegment {
  // Without a known end only the end of the response can tell.
  bool IsComplete() const { return end != 0 && position >= end; }
  bool operator==(const DownloadSegment&) const = default;

  uint64_t start = 0;
  uint64_t end = 0;       // exclusive; 0 while the file's length is not known
  uint64_t position = 0;  // the next byte to write; requests are open-ended, so it can pass `end`
  int owner = kNoOwner;   // a connection
};
using Segments = std::vector<DownloadSegment>;

// Between one and `count` segments that cover the file.
Segments LayOutSegments(uint64_t length, int count);
uint64_t BytesHeld(const Segments& segments);

// The segment table and the 288-byte trailer of the largest table.
inline constexpr size_t kMaxResumeDataSize = 288 + 10 * 28;

// The bytes to write over the end of a partial file; what they cover counts as missing. Nothing when they do not fit.
std::optional<Bytes> BuildResumeData(Segments segments, std::string_view tag);
// `tail` is the end of a file of `file_size` bytes.
std::optional<Segments> ParseResumeData(ByteSpan tail, uint64_t file_size, std::string_view tag);
