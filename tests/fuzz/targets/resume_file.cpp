// Feeds the reader of the engine's ".mem" files any bytes, also under a correct CRC.
// Sources: engine/core/piece/resume_format.cpp engine/core/util/crc32.cpp
#include <cstdlib>

#include "engine/core/piece/resume_format.h"
#include "engine/core/util/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input{data, size};
  for (const Bytes& bytes : {ToBytes(input), ByteWriter{}.Append(input).U32Le(Crc32(input)).Take()}) {
    ResumeMemFile content;
    if (ParseResumeMemFile(bytes, content) != ResumeMemVerdict::Good) continue;
    // The size that the header alone promises is what the loader checks before it reads a file whole.
    if (EncodeResumeMemFile(content) != bytes || ResumeMemFileSize(bytes) != bytes.size()) std::abort();
  }
  return 0;
}
