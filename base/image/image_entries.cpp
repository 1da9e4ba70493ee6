// Listing and reading the entries of the certificate table.
#include <algorithm>

#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/image/image_internal.h"
#include "base/image/kw_image_hlp.h"

KwCertificateHeader KwReadCertificateHeader(ByteReader in) { return {in.U32Le(), in.U16Le(), in.U16Le()}; }

void KwThrowBadTable() { KwThrowAppError(KW_HERE, kKwBadFormat, L"Certificate Table大小与PE目录不符合"); }

void KwRequireRoomForEntry(const KwImageInfo& image) {
  if (image.entry_count == kKwMaxCertificates) {
    KwThrowAppError(KW_HERE, kKwLimitReached, L"签名数量超过系统支持的最大值: %lu", kKwMaxCertificates);
  }
  if (image.next_index > UINT16_MAX) {
    KwThrowAppError(KW_HERE, kKwLimitReached, L"签名下标分配数量已经超过最大值: %d", UINT16_MAX);
  }
}

uint16_t KwRecordEntry(KwImageInfo& image, uint32_t offset, const KwCertificateHeader& header) {
  const auto index = static_cast<uint16_t>(image.next_index++);
  image.entries[image.entry_count++] = {offset, header.length, header.type, index};
  return index;
}

uint32_t KwRequireEntry(const KwImageInfo& image, uint16_t index) {
  const auto position = KwImageFindCertificate(image, index);
  if (!position) KwThrowAppError(KW_HERE, kKwNotFound, L"没有找到指定要删除的签名");
  return *position;
}

bool KwImageListCertificates(const KwImageInfo& image, uint16_t type, std::span<uint16_t> indexes, uint32_t& count) {
  count = 0;
  for (const KwCertificateEntry& entry : image.Entries()) {
    if (type != kKwAnyCertificateType && type != entry.type) continue;
    if (count == indexes.size()) {
      KwSetAppError(KW_HERE, kKwArrayTooSmall, L"索引数组长度不足: %lu", indexes.size());
      return false;
    }
    indexes[count++] = entry.index;
  }
  return true;
}

std::optional<uint32_t> KwImageFindCertificate(const KwImageInfo& image, uint16_t index) {
  for (uint32_t position = 0; position < image.entry_count; ++position) {
    if (image.entries[position].index == index) return position;
  }
  return std::nullopt;
}

bool KwImageGetCertificateHeader(const KwImageInfo& image, uint16_t index, KwCertificateHeader& header) {
  return KwGuard([&] {
    std::array<uint8_t, kKwCertificateHeaderSize> bytes;
    KwReadAt(image.file, image.OffsetOf(image.entries[KwRequireEntry(image, index)]), bytes);
    header = KwReadCertificateHeader(ByteReader{bytes});
  });
}

bool KwImageReadCertificate(KwImageInfo& image, uint16_t index, std::span<uint8_t> buffer, uint32_t& size) {
  return KwGuard([&] {
    const auto position = KwImageFindCertificate(image, index);
    if (!position) KwThrowAppError(KW_HERE, kKwNotFound, L"没有找到指定的签名信息");
    const KwCertificateEntry& entry = image.entries[*position];
    if (entry.length > buffer.size()) KwThrowAppError(KW_HERE, kKwBufferTooSmall, L"缓冲区不足");
    KwReadAt(image.file, image.OffsetOf(entry), buffer.first(entry.length));

    // Exactly the bytes that the digest skips, also in a table at an odd offset: none may be left to a forger.
    const auto padding_size = static_cast<uint32_t>(KwAlignUp(entry.length) - entry.length);
    image.padding = {};
    KwReadAt(image.file, image.OffsetOf(entry) + entry.length, std::span{image.padding}.first(padding_size));
    size = entry.length + padding_size;
  });
}

bool KwImageEntryPaddingIsZero(const KwImageInfo& image) {
  return std::ranges::all_of(image.padding, [](uint8_t byte) { return byte == 0; });
}
