#include "base/sign/tlv.h"

#include "base/dev/include/KwTL.h"

void KwThrowBadLength() { KwThrowAppError(KW_HERE, kKwBadFormat, L"签名长度无效"); }
void KwThrowBadForm() { KwThrowAppError(KW_HERE, kKwBadFormat, L"签名格式无效"); }
void KwThrowNoRoom() { KwThrowAppError(KW_HERE, kKwBufferTooSmall, L"签名信息长度超过签名缓冲区"); }

std::optional<KwTlv> KwTakeTlv(ByteReader& in) {
  const KwTlvType type{in.U16Le()};
  const uint16_t length = in.U16Le();
  if (length < kKwTlvHeaderSize) return std::nullopt;
  const ByteSpan data = in.Take(length - kKwTlvHeaderSize);
  if (!in.Ok()) return std::nullopt;
  return KwTlv{type, data};
}

KwTlv KwRequireTlv(ByteReader& in) {
  const auto tlv = KwTakeTlv(in);
  if (!tlv || tlv->data.empty()) KwThrowBadLength();
  return *tlv;
}

const wchar_t* KwTlvText(const KwTlv& tlv) {
  // With an odd size the two zero bytes would not be one unit, and a reader would run on past them.
  const size_t size = tlv.data.size();
  if (size == 0 || size % 2 != 0 || ByteReader{tlv.data.last(2)}.U16Le() != 0) KwThrowBadForm();
  return reinterpret_cast<const wchar_t*>(tlv.data.data());
}

ByteSpan KwTlvData(const KwTlv& tlv, size_t size) {
  if (tlv.data.size() != size) KwThrowBadForm();
  return tlv.data;
}

void KwWriteTlv(ByteWriter& out, size_t capacity, KwTlvType type, ByteSpan data) {
  const size_t length = kKwTlvHeaderSize + data.size();
  if (length > UINT16_MAX || out.Size() + length > capacity) KwThrowNoRoom();
  out.U16Le(static_cast<uint16_t>(type)).U16Le(static_cast<uint16_t>(length)).Append(data);
}

void KwWriteTextTlvOrThrow(ByteWriter& out, size_t capacity, KwTlvType type, const wchar_t* text) {
  ByteWriter units;
  for (const wchar_t unit : std::wstring_view{text}) units.U16Le(static_cast<uint16_t>(unit));
  KwWriteTlv(out, capacity, type, units.U16Le(0).View());
}

void KwWriteTimeTlv(ByteWriter& out, size_t capacity, KwTlvType type, uint64_t time) {
  KwWriteTlv(out, capacity, type, ByteWriter{}.U64Le(time).View());
}

bool KwWriteTextTlv(ByteWriter& out, size_t capacity, KwTlvType type, const wchar_t* text) {
  return KwGuard([&] { KwWriteTextTlvOrThrow(out, capacity, type, text); });
}
