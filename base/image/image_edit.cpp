// Adding and deleting entries of the certificate table.
#include <algorithm>

#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/image/image_internal.h"
#include "base/image/kw_image_hlp.h"

namespace {

void WritePadding(KwFileHandle file, uint64_t offset, uint64_t padded_length) {
  static constexpr uint8_t kZeros[7] = {};
  KwWriteAt(file, offset, ByteSpan{kZeros}.first(KwAlignUp(padded_length) - padded_length));
}

void CopyChunk(KwImageInfo& image, uint64_t from, uint64_t to, size_t count) {
  const std::span chunk = std::span{image.work_area}.first(count);
  KwReadAt(image.file, from, chunk);
  KwWriteAt(image.file, to, chunk);
}

[[noreturn]] void ThrowOutsideFile() { KwThrowAppError(KW_HERE, kKwBadFormat, L"移动超过了文件边界"); }

// Opens a gap at `offset`.
void KwShiftTail(KwImageInfo& image, uint64_t offset, uint64_t distance) {
  uint64_t end = KwImageGetFileSize(image.file);
  if (offset > end) ThrowOutsideFile();
  while (end > offset) {
    const size_t count = std::min<uint64_t>(end - offset, kKwChunkSize);
    end -= count;
    CopyChunk(image, end, end + distance, count);
  }
}

// Closes the gap that ends at `offset`.
void KwMoveDown(KwImageInfo& image, uint64_t offset, uint64_t distance) {
  const uint64_t end = KwImageGetFileSize(image.file);
  if (distance > offset || offset > end) ThrowOutsideFile();
  for (; offset < end; offset += kKwChunkSize) {
    CopyChunk(image, offset, offset - distance, std::min<uint64_t>(end - offset, kKwChunkSize));
  }
  KwSetEnd(image.file, end - distance);
}

void KwInsertAt(KwImageInfo& image, uint64_t offset, ByteSpan entry) {
  KwShiftTail(image, offset, KwAlignUp(entry.size()));
  KwWriteAt(image.file, offset, entry);
  WritePadding(image.file, offset + entry.size(), entry.size());
}

void KwImageWriteDirectory(KwImageInfo& image) {
  KwWriteAt(image.file, image.directory_offset, ByteWriter{}.U32Le(image.table_offset).U32Le(image.table_size).View());
  uint32_t stored = 0;
  uint32_t computed = 0;
  KwRequire(KwImageComputeChecksum(image, stored, computed));
  KwWriteAt(image.file, image.checksum_offset, ByteWriter{}.U32Le(computed).View());
  image.stored_checksum = computed;
}

// Moving bytes there would move the very fields that are written afterwards.
void RequireTableBehindHeaders(const KwImageInfo& image) {
  if (image.entry_count != 0 && image.table_offset < image.headers_end) KwThrowBadTable();
}

void RequireFitsDirectory(uint64_t value) {
  if (value > UINT32_MAX) KwThrowAppError(KW_HERE, kKwLimitReached, L"文件长度超过4G, 无法增加签名信息");
}

ByteSpan EntryIn(ByteSpan block) {
  const uint32_t length = ByteReader{block}.U32Le();
  if (length < kKwCertificateHeaderSize) KwThrowAppError(KW_HERE, kKwBadFormat, L"签名长度无效");
  if (length > block.size()) KwThrowAppError(KW_HERE, kKwBadFormat, L"签名长度不匹配");
  return block.first(length);
}

// A table that has lost its last entry starts anew at the end of the file, as it would after loading the file again.
void StartTable(KwImageInfo& image) {
  const uint64_t file_size = KwImageGetFileSize(image.file);
  RequireFitsDirectory(KwAlignUp(file_size));
  WritePadding(image.file, file_size, file_size);
  image.table_offset = static_cast<uint32_t>(KwAlignUp(file_size));
}

}  // namespace

bool KwImageAddCertificate(KwImageInfo& image, ByteSpan block, uint16_t& index) {
  return KwGuard([&] {
    const ByteSpan entry = EntryIn(block);
    const uint64_t new_size = image.table_size + KwAlignUp(entry.size());
    KwRequireRoomForEntry(image);
    RequireFitsDirectory(new_size);
    RequireTableBehindHeaders(image);

    if (image.entry_count == 0) StartTable(image);
    KwInsertAt(image, image.TableEnd(), entry);
    index = KwRecordEntry(image, image.table_size, KwReadCertificateHeader(ByteReader{entry}));
    image.table_size = static_cast<uint32_t>(new_size);
    KwImageWriteDirectory(image);
  });
}

bool KwImageDeleteCertificate(KwImageInfo& image, uint16_t index) {
  return KwGuard([&] {
    const uint32_t position = KwRequireEntry(image, index);
    RequireTableBehindHeaders(image);
    const auto length = static_cast<uint32_t>(KwAlignUp(image.entries[position].length));
    KwMoveDown(image, image.OffsetOf(image.entries[position]) + length, length);

    image.table_size -= length;
    --image.entry_count;
    for (uint32_t i = position; i < image.entry_count; ++i) {
      image.entries[i] = image.entries[i + 1];
      image.entries[i].offset -= length;
    }
    KwImageWriteDirectory(image);
  });
}

bool KwImageCanReplaceOwnEntries(const KwImageInfo& image, ByteSpan block) {
  return KwGuard([&] {
    uint64_t new_size = KwAlignUp(EntryIn(block).size());
    uint32_t kept_count = 0;
    for (const KwCertificateEntry& entry : image.Entries()) {
      if (entry.type == kKwOwnCertificateType) continue;
      new_size += KwAlignUp(entry.length);
      ++kept_count;
    }
    if (kept_count == kKwMaxCertificates) KwRequireRoomForEntry(image);
    RequireFitsDirectory(new_size);

    uint64_t content_end = 0;
    KwRequire(KwImageContentEnd(image, content_end));
    const uint64_t file_size = KwImageGetFileSize(image.file);
    if (file_size < std::max(content_end, image.TableEnd())) KwThrowAppError(KW_HERE, kKwBadFormat, L"文件缺失");
    if (image.entry_count != 0 && image.table_offset < content_end) KwThrowBadTable();
    if (kept_count == 0) RequireFitsDirectory(KwAlignUp(file_size - image.table_size));
  });
}
