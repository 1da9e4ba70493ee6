// Feeding a file to a digest and to the checksum in one pass.
#include <algorithm>
#include <vector>

#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/image/image_internal.h"
#include "base/image/kw_image_hlp.h"
#include "base/image/pe_checksum.h"

namespace {

void Feed(const KwChunkCallback& callback, ByteSpan chunk) {
  if (callback && !callback(chunk)) KwThrowAppError(KW_HERE, kKwAborted, L"签名计算被终止");
}

void FeedFile(KwImageInfo& image, uint64_t from, uint64_t to, const KwChunkCallback& digest,
              const KwChunkCallback& checksum) {
  while (from < to) {
    // The first chunk takes the remainder; all others are full.
    const std::span chunk = std::span{image.work_area}.first((to - from - 1) % kKwChunkSize + 1);
    KwReadAt(image.file, from, chunk);
    Feed(digest, chunk);
    Feed(checksum, chunk);
    from += chunk.size();
  }
}

void FeedZeros(KwImageInfo& image, uint64_t count, const KwChunkCallback& digest) {
  if (count > kKwChunkSize) KwThrowAppError(KW_HERE, kKwRangeTooLong, L"跳过块的长度超过缓冲区大小");
  if (count == 0) return;
  const std::span zeros = std::span{image.work_area}.first(count);
  std::ranges::fill(zeros, 0);
  Feed(digest, zeros);
}

// Gives the size of the file.
uint64_t Walk(KwImageInfo& image, std::span<const KwWalkRange> ranges, const KwChunkCallback& digest,
              const KwChunkCallback& checksum) {
  const uint64_t file_size = KwImageGetFileSize(image.file);
  // It never goes back, though the ranges of a hostile file may overlap.
  uint64_t position = 0;
  for (const KwWalkRange& range : ranges) {
    if (range.offset > file_size || range.length > file_size - range.offset) {
      KwThrowAppError(KW_HERE, kKwBadFormat, L"文件长度不足");
    }
    const uint64_t start = std::max(position, range.offset);
    const uint64_t end = std::max(position, range.offset + range.length);
    FeedFile(image, position, start, digest, checksum);
    if (range.length == 0) return file_size;

    if (checksum && !range.left_out_of_checksum) FeedFile(image, start, end, {}, checksum);
    if (range.zero_fill) FeedZeros(image, end - start, digest);
    position = end;
  }
  FeedFile(image, position, file_size, digest, checksum);
  return file_size;
}

KwWalkRange ChecksumField(const KwImageInfo& image, bool zero_fill = false) {
  return {image.checksum_offset, sizeof(image.stored_checksum), zero_fill, true};
}

KwWalkRange DirectoryEntry(const KwImageInfo& image, bool zero_fill = false) {
  return {image.directory_offset, kKwDirectoryEntrySize, zero_fill};
}

uint64_t WalkForOwnSignature(KwImageInfo& image, const KwChunkCallback& digest, const KwChunkCallback& checksum) {
  std::vector ranges{ChecksumField(image), DirectoryEntry(image)};
  for (const KwCertificateEntry& entry : image.Entries()) {
    if (entry.type != kKwOwnCertificateType) continue;
    // In a table that has loaded, the rounded length is neither 0 nor more than the table's size.
    ranges.push_back({image.OffsetOf(entry), static_cast<uint32_t>(KwAlignUp(entry.length))});
  }
  std::ranges::sort(ranges, {}, &KwWalkRange::offset);

  const uint64_t file_size = Walk(image, ranges, digest, checksum);
  if (image.entry_count == 0) FeedZeros(image, KwAlignUp(file_size) - file_size, digest);
  return file_size;
}

void WalkForResourceSignature(KwImageInfo& image, const KwChunkCallback& digest) {
  std::array ranges{ChecksumField(image, true), DirectoryEntry(image, true),
                    KwWalkRange{image.resource_root_offset, 0}};
  std::ranges::sort(ranges, {}, &KwWalkRange::offset);
  Walk(image, ranges, digest, {});
}

}  // namespace

bool KwImageWalk(KwImageInfo& image, std::span<const KwWalkRange> ranges, const KwChunkCallback& digest,
                 const KwChunkCallback& checksum, uint64_t& file_size) {
  return KwGuard([&] { file_size = Walk(image, ranges, digest, checksum); });
}

bool KwImageDigest(KwImageInfo& image, const KwChunkCallback& digest, uint32_t* stored_checksum,
                   uint32_t* computed_checksum) {
  return KwGuard([&] {
    KwChecksum checksum;
    const uint64_t file_size =
        WalkForOwnSignature(image, digest, computed_checksum ? KwChecksumCallback(checksum) : nullptr);
    if (stored_checksum) *stored_checksum = image.stored_checksum;
    if (computed_checksum) *computed_checksum = KwChecksumFinish(checksum, file_size);
  });
}

bool KwImageDigestZeroed(KwImageInfo& image, const KwChunkCallback& digest, KwDigestMode mode) {
  if (mode == KwDigestMode::OwnSignature) return KwImageDigest(image, digest, nullptr, nullptr);
  return KwGuard([&] { WalkForResourceSignature(image, digest); });
}

bool KwImageComputeChecksum(KwImageInfo& image, uint32_t& stored_checksum, uint32_t& computed_checksum) {
  return KwGuard([&] {
    KwChecksum checksum;
    const uint64_t file_size = Walk(image, std::array{ChecksumField(image)}, {}, KwChecksumCallback(checksum));
    stored_checksum = image.stored_checksum;
    computed_checksum = KwChecksumFinish(checksum, file_size);
  });
}
