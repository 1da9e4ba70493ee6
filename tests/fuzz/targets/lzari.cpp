// Feeds the LZARI decoder any stream, and the encoder any text.
// Sources: installer/download/lzari_decoder.cpp installer/download/lzari_encoder.cpp installer/download/lzari_model.cpp
#include "installer/download/lzari.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input{data, size};
  const auto text = LzariCodec::Decode(input, 16384);
  if (text && text->size() != ByteReader{input}.U32Le()) std::abort();
  if (LzariCodec::Decode(LzariCodec::Encode(input), size) != ToBytes(input)) std::abort();
  return 0;
}
