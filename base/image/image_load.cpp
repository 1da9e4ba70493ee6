// The headers and the section table.
#include <algorithm>
#include <new>

#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/image/image_internal.h"
#include "base/image/kw_image_hlp.h"

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;
constexpr uint16_t kDosHeaderSize = 64;
constexpr uint32_t kNtHeadersField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kFileHeaderSize = 20;

// Offsets in the file header.
constexpr uint32_t kSectionCountField = 2;
constexpr uint32_t kOptionalSizeField = 16;

// Offsets in the optional header.
constexpr uint32_t kSizeOfHeadersField = 60;
constexpr uint32_t kChecksumField = 64;

constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kCertificateDirectory = 4;

struct OptionalHeaderLayout {
  uint16_t magic;
  uint16_t directories;  // Their number stands in the four bytes before them.
  uint16_t full_size;
};

constexpr OptionalHeaderLayout kLayouts[] = {{0x10B, 96, 224}, {0x20B, 112, 240}};

struct DataDirectory {
  uint32_t address;
  uint32_t size;
};

[[noreturn]] void ThrowNotPe() { KwThrowAppError(KW_HERE, kKwBadFormat, L"不是一个有效的PE文件"); }

uint64_t FindFileHeader(KwHeaderWindow& window) {
  ByteReader dos_header = KwImageReadCached(window, 0, kDosHeaderSize);
  if (dos_header.U16Le() != kDosMagic) ThrowNotPe();
  const uint64_t nt_headers = dos_header.Seek(kNtHeadersField).U32Le();
  if (KwImageReadCached(window, nt_headers, sizeof(kPeSignature)).U32Le() != kPeSignature) ThrowNotPe();
  return nt_headers + sizeof(kPeSignature);
}

const OptionalHeaderLayout& LayoutOf(uint16_t magic) {
  const auto* layout = std::ranges::find(kLayouts, magic, &OptionalHeaderLayout::magic);
  if (layout == std::end(kLayouts)) KwThrowAppError(KW_HERE, kKwBadFormat, L"不支持的PE文件格式");
  return *layout;
}

// Gives the resource directory.
DataDirectory ReadHeaders(KwHeaderWindow& window, KwImageInfo& image) {
  const uint64_t file_header_offset = FindFileHeader(window);
  ByteReader file_header = KwImageReadCached(window, file_header_offset, kFileHeaderSize);
  image.section_count = file_header.Seek(kSectionCountField).U16Le();
  const uint16_t optional_size = file_header.Seek(kOptionalSizeField).U16Le();

  const uint64_t optional_offset = file_header_offset + kFileHeaderSize;
  const OptionalHeaderLayout& layout = LayoutOf(KwImageReadCached(window, optional_offset, 2).U16Le());
  ByteReader optional = KwImageReadCached(window, optional_offset, std::min(optional_size, layout.full_size));
  const auto read_directory = [&](uint32_t number) {
    optional.Seek(layout.directories + number * kKwDirectoryEntrySize);
    return DataDirectory{optional.U32Le(), optional.U32Le()};
  };
  const uint32_t headers_size = optional.Seek(kSizeOfHeadersField).U32Le();
  image.stored_checksum = optional.Seek(kChecksumField).U32Le();
  const uint32_t directory_count = optional.Seek(layout.directories - 4).U32Le();
  const DataDirectory resources = read_directory(kResourceDirectory);
  const DataDirectory table = read_directory(kCertificateDirectory);
  // Without this entry its place belongs to the section table, which signing would overwrite.
  if (!optional.Ok() || directory_count <= kCertificateDirectory) {
    KwThrowAppError(KW_HERE, kKwBadFormat, L"PE文件目录不足");
  }

  image.checksum_offset = optional_offset + kChecksumField;
  image.directory_offset = optional_offset + layout.directories + kCertificateDirectory * kKwDirectoryEntrySize;
  image.section_table_offset = optional_offset + optional_size;
  const uint64_t section_table_end = image.section_table_offset + image.section_count * KwSection::kHeaderSize;
  image.headers_end = std::max<uint64_t>(headers_size, section_table_end);
  if (table.address != 0 && table.size != 0) {
    image.table_offset = table.address;
    image.table_size = table.size;
  }
  return resources;
}

void ReadCertificateTable(KwHeaderWindow& window, KwImageInfo& image) {
  uint64_t offset = 0;
  while (offset < image.table_size) {
    KwRequireRoomForEntry(image);
    const KwCertificateHeader header =
        KwReadCertificateHeader(KwImageReadCached(window, image.table_offset + offset, kKwCertificateHeaderSize));
    KwRecordEntry(image, static_cast<uint32_t>(offset), header);
    offset += KwAlignUp(header.length);
  }
  if (offset != image.table_size) KwThrowBadTable();
}

}  // namespace

KwHeaderWindow::KwHeaderWindow(KwFileHandle handle) : file(handle), file_size(KwImageGetFileSize(handle)) {}

ByteReader KwImageReadCached(KwHeaderWindow& window, uint64_t offset, uint16_t count) {
  if (offset > window.file_size || count > window.file_size - offset) {
    KwThrowAppError(KW_HERE, kKwBadFormat, L"文件缺失");
  }
  if (offset < window.offset || offset + count > window.offset + window.size) {
    const size_t size = std::min<uint64_t>(window.bytes.size(), window.file_size - offset);
    // Empty while it is being overwritten, in case the read fails.
    window.size = 0;
    KwReadAt(window.file, offset, std::span{window.bytes}.first(size));
    window.offset = offset;
    window.size = size;
  }
  return ByteReader{std::span{window.bytes}.subspan(offset - window.offset, count)};
}

KwSection KwReadSection(KwHeaderWindow& window, const KwImageInfo& image, uint32_t number) {
  constexpr uint32_t kNameSize = 8;
  const uint64_t offset = image.section_table_offset + number * KwSection::kHeaderSize;
  ByteReader in = KwImageReadCached(window, offset, KwSection::kHeaderSize);
  in.Skip(kNameSize);
  return {in.U32Le(), in.U32Le(), in.U32Le(), in.U32Le()};
}

KwPtr<KwImageInfo> KwImageLoad(KwFileHandle file, KwResourceLookup lookup) {
  KwPtr<KwImageInfo> image;
  const bool loaded = KwGuard([&] {
    void* memory = KwAlloc(sizeof(KwImageInfo));
    if (!memory) KwThrowSystemError(KW_HERE, nullptr, L"申请内存失败");
    image.reset(new (memory) KwImageInfo{.file = file});

    KwHeaderWindow window{file};
    const DataDirectory resources = ReadHeaders(window, *image);
    if (lookup == KwResourceLookup::On && resources.address != 0) {
      KwFindResourceSignature(window, *image, resources.address, resources.size);
    }
    ReadCertificateTable(window, *image);
  });
  return loaded ? std::move(image) : nullptr;
}

bool KwImageContentEnd(const KwImageInfo& image, uint64_t& end) {
  return KwGuard([&] {
    KwHeaderWindow window{image.file};
    end = image.headers_end;
    for (uint32_t number = 0; number < image.section_count; ++number) {
      // Windows reads nothing from the file for a section that lacks either value.
      const KwSection section = KwReadSection(window, image, number);
      if (section.raw_offset == 0 || section.raw_size == 0) continue;
      end = std::max(end, uint64_t{section.raw_offset} + section.raw_size);
    }
  });
}
