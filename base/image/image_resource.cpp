// The search for the signature resource.
#include <algorithm>
#include <optional>

#include "base/dev/include/KwTL.h"
#include "base/image/image_internal.h"
#include "base/image/kw_image_hlp.h"

namespace {

constexpr uint32_t kRawDataType = 10;
constexpr uint32_t kSignatureId = 724;
constexpr uint32_t kAnyId = 0;

constexpr uint32_t kMaxSections = 819;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint16_t kDirectoryHeaderSize = 16;
constexpr uint32_t kNamedCountField = 12;
constexpr uint16_t kEntrySize = 8;
constexpr uint16_t kDataEntrySize = 16;
constexpr uint32_t kNameIsText = 0x80000000;
constexpr uint32_t kIsSubdirectory = 0x80000000;

uint64_t KwRvaToFileOffset(KwHeaderWindow& window, const KwImageInfo& image, uint32_t rva, uint32_t size) {
  std::optional<KwSection> holder;
  for (uint32_t number = 0; number < std::min<uint32_t>(image.section_count, kMaxSections); ++number) {
    const KwSection section = KwReadSection(window, image, number);
    if (section.virtual_address <= rva) holder = section;
  }
  if (!holder) KwThrowSystemError(KW_HERE, nullptr, L"资源数据超出了节范围");

  const uint64_t start = rva - holder->virtual_address;
  if (start + size > std::min(holder->virtual_size, holder->raw_size)) {
    KwThrowSystemError(KW_HERE, nullptr, L"资源长度超出了节尺寸");
  }
  return holder->raw_offset + start;
}

// What the directory's entry with this id points to: an offset from the root, perhaps marked as a subdirectory.
std::optional<uint32_t> KwFindResourceEntry(KwHeaderWindow& window, uint64_t directory, uint32_t id) {
  ByteReader header = KwImageReadCached(window, directory, kDirectoryHeaderSize);
  const uint32_t named_count = header.Seek(kNamedCountField).U16Le();
  const uint32_t count = std::min(named_count + header.U16Le(), kMaxEntries);
  for (uint32_t i = 0; i < count; ++i) {
    ByteReader entry = KwImageReadCached(window, directory + kDirectoryHeaderSize + i * kEntrySize, kEntrySize);
    const uint32_t name = entry.U32Le();
    if (!(name & kNameIsText) && (id == kAnyId || name == id)) return entry.U32Le();
  }
  return std::nullopt;
}

std::optional<uint64_t> FindDataEntry(KwHeaderWindow& window, uint64_t root) {
  uint64_t directory = root;
  for (const uint32_t id : {kRawDataType, kSignatureId}) {
    const auto target = KwFindResourceEntry(window, directory, id);
    if (!target || !(*target & kIsSubdirectory)) return std::nullopt;
    directory = root + (*target & ~kIsSubdirectory);
  }
  const auto first_language = KwFindResourceEntry(window, directory, kAnyId);
  if (!first_language || (*first_language & kIsSubdirectory)) return std::nullopt;
  return root + *first_language;
}

}  // namespace

void KwFindResourceSignature(KwHeaderWindow& window, KwImageInfo& image, uint32_t root_rva, uint32_t size) {
  // Resources that lead nowhere, as packers leave them, must not keep a file's own signature from being checked.
  KwGuard([&] {
    const uint64_t root = KwRvaToFileOffset(window, image, root_rva, size);
    const auto data_entry = FindDataEntry(window, root);
    if (!data_entry) return;

    constexpr size_t kSize = std::tuple_size_v<KwResourceSignature>;
    ByteReader entry = KwImageReadCached(window, *data_entry, kDataEntrySize);
    const uint32_t data_rva = entry.U32Le();
    if (entry.U32Le() != kSize) return;
    const uint64_t data = KwRvaToFileOffset(window, image, data_rva, kSize);
    image.resource_signature = KwImageReadCached(window, data, kSize).Array<kSize>();
    image.resource_root_offset = root;
  });
}

const KwResourceSignature* KwImageResourceSignature(const KwImageInfo& image) {
  return image.resource_root_offset != 0 ? &image.resource_signature : nullptr;
}
