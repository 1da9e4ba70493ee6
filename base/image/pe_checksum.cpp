#include "base/image/pe_checksum.h"

void KwChecksumAddWords(KwChecksum& checksum, ByteSpan chunk) {
  if (chunk.empty()) return;
  uint64_t sum = checksum.sum;
  size_t i = 0;
  if (checksum.odd_byte) sum += *checksum.odd_byte | chunk[i++] << 8;
  for (; i + 1 < chunk.size(); i += 2) sum += chunk[i] | chunk[i + 1] << 8;
  checksum = {sum, i < chunk.size() ? std::optional{chunk[i]} : std::nullopt};
}

KwChunkCallback KwChecksumCallback(KwChecksum& checksum) {
  return [&checksum](ByteSpan chunk) {
    KwChecksumAddWords(checksum, chunk);
    return true;
  };
}

uint32_t KwChecksumFinish(const KwChecksum& checksum, uint64_t file_size) {
  uint64_t sum = checksum.sum + checksum.odd_byte.value_or(0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file_size);
}
