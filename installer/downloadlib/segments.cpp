#include "installer/downloadlib/segments.h"

#include "common/md5_core.h"
#include "common/text.h"

namespace {

constexpr size_t kTrailerSize = 288;
constexpr size_t kSegmentRecordSize = 28;
constexpr size_t kTagSize = 256;
constexpr uint32_t kTrailerMagic = 0x4C5A4659;

}  // namespace

Segments LayOutSegments(uint64_t length, int count) {
  const uint64_t size = std::max((length / count + kSegmentUnit - 1) / kSegmentUnit, uint64_t{1}) * kSegmentUnit;
  Segments segments{{.end = size}};
  // A rest shorter than one unit goes to the segment before it.
  for (uint64_t start = size; std::ssize(segments) < count && start + kSegmentUnit <= length; start += size) {
    segments.push_back({.start = start, .end = start + size, .position = start});
  }
  segments.back().end = length;
  return segments;
}

uint64_t BytesHeld(const Segments& segments) {
  uint64_t held = 0;
  for (const DownloadSegment& segment : segments) {
    held += (segment.IsComplete() ? segment.end : segment.position) - segment.start;
  }
  return held;
}

std::optional<Bytes> BuildResumeData(Segments segments, std::string_view tag) {
  const size_t size = kTrailerSize + segments.size() * kSegmentRecordSize;
  DownloadSegment& last = segments.back();
  if (last.position > last.end || last.end - last.start < size) return std::nullopt;
  last.position = std::min(last.position, last.end - size);

  ByteWriter out;
  for (const DownloadSegment& segment : segments) {
    out.U64Le(segment.start).U64Le(segment.end).U64Le(std::min(segment.position, segment.end)).U32Le(kNoOwner);
  }
  const Md5Digest digest = Md5Core::Of(out.View());
  out.U32Le(static_cast<uint32_t>(segments.size())).U64Le(last.end);
  return out.Fixed(AsBytes(tag), kTagSize).Append(digest).U32Le(kTrailerMagic).Take();
}

std::optional<Segments> ParseResumeData(ByteSpan tail, uint64_t file_size, std::string_view tag) {
  if (tail.size() < kTrailerSize) return std::nullopt;
  tail = tail.last(std::min(tail.size(), kMaxResumeDataSize));
  ByteReader trailer{tail.last(kTrailerSize)};
  const uint64_t table_size = uint64_t{trailer.U32Le()} * kSegmentRecordSize;
  const uint64_t length = trailer.U64Le();
  const std::string_view stored_tag = FieldText(AsText(trailer.Take(kTagSize)));
  const Md5Digest digest = trailer.Array<16>();
  if (trailer.U32Le() != kTrailerMagic || length != file_size || stored_tag != tag) return std::nullopt;
  if (table_size == 0 || table_size > tail.size() - kTrailerSize) return std::nullopt;

  const ByteSpan table = tail.first(tail.size() - kTrailerSize).last(static_cast<size_t>(table_size));
  if (Md5Core::Of(table) != digest) return std::nullopt;
  Segments segments;
  uint64_t covered = 0;
  for (ByteReader in{table}; in.Remaining() > 0; in.Skip(sizeof(int32_t))) {
    const DownloadSegment segment{in.U64Le(), in.U64Le(), in.U64Le()};
    if (segment.start != covered || segment.end <= segment.start) return std::nullopt;
    if (segment.position < segment.start || segment.position > segment.end) return std::nullopt;
    covered = segment.end;
    segments.push_back(segment);
  }
  // The table and the trailer stand where the file's last bytes belong.
  if (covered != length || length - segments.back().position < table_size + kTrailerSize) return std::nullopt;
  return segments;
}
