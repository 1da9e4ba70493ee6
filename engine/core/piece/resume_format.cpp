#include "engine/core/piece/resume_format.h"

#include "engine/core/util/crc32.h"
#include "engine/core/util/piece_size.h"

std::optional<uint64_t> ResumeMemFileSize(ByteSpan header) {
  ByteReader in{header};
  in.Skip(sizeof(uint64_t));
  const uint32_t bit_count = in.U32Le();
  if (!in.Ok()) return std::nullopt;
  return kResumeMemHeaderSize + DivideRoundingUp(bit_count, 8) + sizeof(uint32_t);
}

ResumeMemVerdict ParseResumeMemFile(ByteSpan bytes, ResumeMemFile& out) {
  ByteReader in{bytes};
  const uint64_t file_length = in.U64Le();
  const uint32_t bit_count = in.U32Le();
  const ByteSpan bitmap = in.Take(DivideRoundingUp(bit_count, 8));
  const ByteSpan covered = bytes.first(in.Position());
  const uint32_t crc = in.U32Le();
  if (!in.Ok() || in.Remaining() != 0) return ResumeMemVerdict::WrongSize;
  if (crc != Crc32(covered)) return ResumeMemVerdict::BadCrc;
  out = {file_length, bit_count, ToBytes(bitmap)};
  return ResumeMemVerdict::Good;
}

Bytes EncodeResumeMemFile(const ResumeMemFile& content) {
  ByteWriter out;
  out.U64Le(content.file_length).U32Le(content.bit_count).Append(content.bitmap);
  return out.U32Le(Crc32(out.View())).Take();
}
