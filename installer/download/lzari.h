// LZARI: LZSS over a 4 KiB window, with literals, lengths and positions in adaptive arithmetic coding. A stream is
// the unpacked size (u32, little-endian) followed by the code bits.
#pragma once

#include <optional>

#include "common/bytes.h"

class LzariCodec {
 public:
  static Bytes Encode(ByteSpan text);
  // Nothing when the size header is missing or announces more than `max_size`. The format has no error detection: a
  // damaged stream gives the announced number of wrong bytes.
  static std::optional<Bytes> Decode(ByteSpan stream, size_t max_size);
};
