// Shared by the image sources alone. Everything here throws when it fails.
#pragma once

#include <array>
#include <cstdint>

#include "base/image/kw_image_hlp.h"
#include "common/bytes.h"

inline constexpr uint32_t kKwDirectoryEntrySize = 8;

// Serves the many small reads of headers from few reads of the file.
struct KwHeaderWindow {
  explicit KwHeaderWindow(KwFileHandle handle);

  KwFileHandle file;
  uint64_t file_size;
  uint64_t offset = 0;
  size_t size = 0;
  std::array<uint8_t, 0x4000> bytes;
};

// The reader lasts until the next read through the window.
ByteReader KwImageReadCached(KwHeaderWindow& window, uint64_t offset, uint16_t count);

struct KwSection {
  static constexpr uint32_t kHeaderSize = 40;

  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
};

KwSection KwReadSection(KwHeaderWindow& window, const KwImageInfo& image, uint32_t number);
KwCertificateHeader KwReadCertificateHeader(ByteReader in);

// Notes the signature resource in the image, if there is one.
void KwFindResourceSignature(KwHeaderWindow& window, KwImageInfo& image, uint32_t root_rva, uint32_t size);

[[noreturn]] void KwThrowBadTable();
void KwRequireRoomForEntry(const KwImageInfo& image);
// Notes an entry at the end of those known so far, and gives its index.
uint16_t KwRecordEntry(KwImageInfo& image, uint32_t offset, const KwCertificateHeader& header);
// For the operations that change or describe an entry.
uint32_t KwRequireEntry(const KwImageInfo& image, uint16_t index);
