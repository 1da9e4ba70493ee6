#include "base/sign/signature_block.h"

#include <algorithm>

#include "base/dev/include/KwTL.h"
#include "base/image/kw_image_hlp.h"
#include "base/sign/tlv.h"

namespace {

constexpr uint16_t kRevision = 0x0100;

// By KwSignKind.
constexpr KwTlvType kSignatureTypes[] = {KwTlvType::MachineBoundSignature, KwTlvType::StandardSignature,
                                         KwTlvType::AlternateSignature};
constexpr KwTlvType kTextTypes[] = {KwTlvType::FirstText, KwTlvType::SecondText, KwTlvType::ThirdText};

uint64_t TimeIn(const KwTlv& tlv) { return ByteReader{KwTlvData(tlv, sizeof(uint64_t))}.U64Le(); }

void ReadSignedTlv(const KwTlv& tlv, KwParsedSignature& parsed) {
  switch (tlv.type) {
    case KwTlvType::FirstText:
    case KwTlvType::SecondText:
    case KwTlvType::ThirdText:
      parsed.texts[std::ranges::find(kTextTypes, tlv.type) - kTextTypes] = KwTlvText(tlv);
      break;
    case KwTlvType::Signer:
      parsed.signer = KwTlvText(tlv);
      break;
    case KwTlvType::SignTime:
      parsed.sign_time = TimeIn(tlv);
      break;
    case KwTlvType::ExpiryTime:
      parsed.expiry_time = TimeIn(tlv);
      break;
    default:
      break;
  }
}

KwParsedSignature Parse(ByteSpan available, KwSignatureBlock& block) {
  const uint32_t length = ByteReader{available}.U32Le();
  if (length > available.size()) KwThrowAppError(KW_HERE, kKwBadFormat, L"签名长度不匹配");
  if (length < kKwCertificateHeaderSize) KwThrowBadLength();
  block.whole = available.first(length);
  ByteReader in{block.whole};
  if (in.Skip(sizeof(length)).U16Le() != kRevision) KwThrowAppError(KW_HERE, kKwBadFormat, L"签名版本无效");

  const auto signature = KwTakeTlv(in.Seek(kKwCertificateHeaderSize));
  if (!signature) KwThrowBadLength();
  const auto* type = std::ranges::find(kSignatureTypes, signature->type);
  if (type == std::end(kSignatureTypes)) KwThrowBadForm();
  if (signature->data.empty()) KwThrowBadLength();
  block.signature = signature->data;
  block.signed_tlvs = block.whole.subspan(in.Position());

  KwParsedSignature parsed{.kind = static_cast<KwSignKind>(type - kSignatureTypes)};
  while (in.Remaining() > 0) ReadSignedTlv(KwRequireTlv(in), parsed);
  return parsed;
}

void WriteSignedTlvs(ByteWriter& out, size_t capacity, const KwSignInfo& info) {
  for (size_t i = 0; i < std::size(kTextTypes); ++i) {
    if (info.texts[i]) KwWriteTextTlvOrThrow(out, capacity, kTextTypes[i], info.texts[i]);
  }
  if (!info.signer) KwThrowAppError(KW_HERE, kKwBadArgument, L"签名人信息不能为NULL");
  KwWriteTextTlvOrThrow(out, capacity, KwTlvType::Signer, info.signer);
  if (info.sign_time == 0) KwThrowAppError(KW_HERE, kKwBadArgument, L"签名时间无效");
  KwWriteTimeTlv(out, capacity, KwTlvType::SignTime, info.sign_time);
  if (info.expiry_time != 0) KwWriteTimeTlv(out, capacity, KwTlvType::ExpiryTime, info.expiry_time);
}

// Puts the header in front of the TLVs, which are known to fit.
ByteSpan WriteBlock(std::span<uint8_t> buffer, ByteSpan tlvs) {
  const size_t length = kKwCertificateHeaderSize + tlvs.size();
  ByteWriter block;
  block.U32Le(length).U16Le(kRevision).U16Le(kKwOwnCertificateType).Append(tlvs);
  std::ranges::copy(block.View(), buffer.first(length).begin());
  return buffer.first(length);
}

}  // namespace

bool KwParseSignatureBlock(ByteSpan available, KwParsedSignature& parsed, KwSignatureBlock& block) {
  parsed = {};
  return KwGuard([&] { parsed = Parse(available, block); });
}

bool KwBuildSignatureBlock(std::span<uint8_t> buffer, uint32_t signature_room, const KwSignInfo& info,
                           KwSignatureBlock& block) {
  return KwGuard([&] {
    const auto kind = static_cast<uint32_t>(info.kind);
    if (kind >= std::size(kSignatureTypes)) KwThrowAppError(KW_HERE, kKwBadArgument, L"签名类型不正确");
    if (buffer.size() < uint64_t{kKwCertificateHeaderSize} + signature_room) KwThrowNoRoom();

    const size_t capacity = buffer.size() - kKwCertificateHeaderSize;
    ByteWriter tlvs;
    KwWriteTlv(tlvs, capacity, kSignatureTypes[kind], Bytes(signature_room));
    WriteSignedTlvs(tlvs, capacity, info);

    ByteReader in{block.whole = WriteBlock(buffer, tlvs.View())};
    block.signature = in.Skip(kKwCertificateHeaderSize + kKwTlvHeaderSize).Take(signature_room);
    block.signed_tlvs = in.Rest();
  });
}

void KwPlaceSignature(std::span<uint8_t> buffer, const KwSignatureBlock& block, ByteSpan signature) {
  const KwTlvType type{ByteReader{block.whole}.Skip(kKwCertificateHeaderSize).U16Le()};
  ByteWriter tlvs;
  KwWriteTlv(tlvs, buffer.size(), type, signature);
  WriteBlock(buffer, tlvs.Append(block.signed_tlvs).View());
}
