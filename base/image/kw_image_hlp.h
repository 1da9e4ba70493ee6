// Reads a PE32 or PE32+ file far enough to work on its certificate table, walks it for digests and the checksum, and
// adds and deletes entries. The file is a stranger's: it is never mapped, and sums of its fields are 64 bits wide.
//
// An operation that answers false (or null) has recorded why. One thread at a time may use an image.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/system/file_handle.h"
#include "base/system/memory.h"
#include "common/bytes.h"

inline constexpr uint16_t kKwOwnCertificateType = 0xF000;
inline constexpr uint16_t kKwAnyCertificateType = 255;
inline constexpr uint32_t kKwMaxCertificates = 256;
inline constexpr uint32_t kKwCertificateHeaderSize = 8;
inline constexpr uint32_t kKwChunkSize = 0x8000;

// Certificate entries, and the table of a file that had none, begin at multiples of 8.
constexpr uint64_t KwAlignUp(uint64_t length) { return (length + 7) / 8 * 8; }

struct KwCertificateHeader {
  uint32_t length;  // With this header, without alignment bytes.
  uint16_t revision;
  uint16_t type;
};

struct KwCertificateEntry {
  uint32_t offset;  // From the start of the table.
  uint32_t length;
  uint16_t type;
  uint16_t index;  // Names the entry for as long as the image is loaded, whatever is deleted.
};

using KwResourceSignature = std::array<uint8_t, 128>;

struct KwImageInfo {
  std::span<const KwCertificateEntry> Entries() const { return std::span{entries}.first(entry_count); }
  uint64_t OffsetOf(const KwCertificateEntry& entry) const { return uint64_t{table_offset} + entry.offset; }
  uint64_t TableEnd() const { return uint64_t{table_offset} + table_size; }

  KwFileHandle file;
  uint64_t checksum_offset;
  uint64_t directory_offset;  // Of the certificate table's entry among the data directories.
  uint64_t section_table_offset;
  uint16_t section_count;
  uint64_t headers_end;
  uint32_t stored_checksum;
  uint32_t table_offset;
  uint32_t table_size;

  uint64_t resource_root_offset;  // 0 unless the signature resource was found.
  KwResourceSignature resource_signature;

  uint32_t entry_count;
  uint32_t next_index;
  std::array<KwCertificateEntry, kKwMaxCertificates> entries;

  std::array<uint8_t, kKwChunkSize> work_area;
  std::array<uint8_t, 7> padding;  // What followed the entry that was read last; the rest is zero.
};

enum class KwResourceLookup { Off, On };

KwPtr<KwImageInfo> KwImageLoad(KwFileHandle file, KwResourceLookup lookup);
// Where the headers and the data of all sections have ended.
bool KwImageContentEnd(const KwImageInfo& image, uint64_t& end);
// Null when the file has none.
const KwResourceSignature* KwImageResourceSignature(const KwImageInfo& image);

bool KwImageListCertificates(const KwImageInfo& image, uint16_t type, std::span<uint16_t> indexes, uint32_t& count);
// The entry's position in the table. Records no error.
std::optional<uint32_t> KwImageFindCertificate(const KwImageInfo& image, uint16_t index);
bool KwImageGetCertificateHeader(const KwImageInfo& image, uint16_t index, KwCertificateHeader& header);
// The alignment bytes stay in the image, but `size` counts them.
bool KwImageReadCertificate(KwImageInfo& image, uint16_t index, std::span<uint8_t> buffer, uint32_t& size);
bool KwImageEntryPaddingIsZero(const KwImageInfo& image);

// These keep the directory entry and the CheckSum right. A write that fails is not rolled back.
bool KwImageAddCertificate(KwImageInfo& image, ByteSpan block, uint16_t& index);
bool KwImageDeleteCertificate(KwImageInfo& image, uint16_t index);
// Whether, unless a write fails, the own entries can be deleted and the block added, and the table will then lie behind
// the file's content as the check demands.
bool KwImageCanReplaceOwnEntries(const KwImageInfo& image, ByteSpan block);

// Takes the next bytes of a walk; false stops it. May be empty.
using KwChunkCallback = std::function<bool(ByteSpan chunk)>;

// Bytes that the digest does not see. A range of length 0 ends the walk.
struct KwWalkRange {
  uint64_t offset;
  uint32_t length;
  bool zero_fill = false;  // The digest gets zeros in their place.
  bool left_out_of_checksum = false;
};

// The ranges are sorted by offset.
bool KwImageWalk(KwImageInfo& image, std::span<const KwWalkRange> ranges, const KwChunkCallback& digest,
                 const KwChunkCallback& checksum, uint64_t& file_size);

// Feeds what an own signature covers: all but the CheckSum, the table's directory entry and the own entries. A file
// without a table is filled up with the zeros that will precede its table.
bool KwImageDigest(KwImageInfo& image, const KwChunkCallback& digest, uint32_t* stored_checksum,
                   uint32_t* computed_checksum);

enum class KwDigestMode {
  OwnSignature = 0,
  ResourceSignature = 1,  // Up to the resource root, with zeros for the CheckSum and the directory entry.
};

bool KwImageDigestZeroed(KwImageInfo& image, const KwChunkCallback& digest, KwDigestMode mode);
bool KwImageComputeChecksum(KwImageInfo& image, uint32_t& stored_checksum, uint32_t& computed_checksum);
