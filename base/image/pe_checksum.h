// The CheckSum of a PE file's optional header, from chunks of any length.
#pragma once

#include <cstdint>
#include <optional>

#include "base/image/kw_image_hlp.h"
#include "common/bytes.h"

struct KwChecksum {
  uint64_t sum = 0;
  std::optional<uint8_t> odd_byte;  // The low half of a word that the next chunk completes.
};

void KwChecksumAddWords(KwChecksum& checksum, ByteSpan chunk);
KwChunkCallback KwChecksumCallback(KwChecksum& checksum);
uint32_t KwChecksumFinish(const KwChecksum& checksum, uint64_t file_size);
