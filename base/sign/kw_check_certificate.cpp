// The check itself, in which every entry ends.
#include "base/sign/kw_check_certificate.h"

#include "base/dev/include/KwTL.h"
#include "base/image/kw_image_hlp.h"
#include "base/sign/builtin_keys.h"
#include "base/sign/image_digest.h"
#include "base/sign/machine_signature.h"
#include "base/sign/signature_block.h"
#include "base/system/clock.h"

namespace {

// The digest skips the own entries wherever they lie. A second one would be bytes of a forger's choice, and a table
// ahead of the content would put them where Windows loads the program from. Behind the content the table may lie
// anywhere, as a genuine file may go on after it; moving it there can spoil an overlay, but not choose its bytes.
bool HasSoundLayout(const KwImageInfo& image, uint32_t own_count) {
  if (image.entry_count == 0) return true;
  if (own_count > 1 || image.table_offset < image.headers_end) return false;
  uint64_t content_end = 0;
  KwRequire(KwImageContentEnd(image, content_end));
  return image.table_offset >= content_end;
}

KwSignStatus CheckResource(KwImageInfo& image, KwCheckResult& result, const KwCheckKeys& keys) {
  KwSignStatus status;
  KwRequire(KwCheckResourceSignature(image, status, KwKeyOrBuiltIn(keys.resource, KwKeyRole::Resource)));
  if (status != KwSignStatus::Unsigned) result = {KwCheckStage::Parsed, KwSignKind::Resource};
  return status;
}

// False when the entry is no signature block.
bool ReadBlock(KwImageInfo& image, uint16_t index, KwCheckContext& context, KwSignatureBlock& block) {
  const std::span buffer{context.buffer, context.buffer ? context.buffer_size : 0};
  uint32_t size = 0;
  if (!KwImageReadCertificate(image, index, buffer, size)) {
    context.result.stage = KwCheckStage::EntryUnreadable;
    context.entry_size = context.buffer_size;
    KwRethrowLastError();
  }

  // Only what has just been read: the buffer may still hold an earlier file's entry.
  const uint32_t length = image.entries[*KwImageFindCertificate(image, index)].length;
  KwParsedSignature parsed;
  if (!KwParseSignatureBlock(buffer.first(length), parsed, block)) return false;
  context.result = parsed;
  context.entry_size = size;
  return true;
}

// Null when this machine does not trust signatures of that kind.
const RsaPublicKeyRecord* ChooseKey(KwSignKind kind, KwMachineGate gate, const KwCheckKeys& keys) {
  if (kind != KwSignKind::MachineBound) return &KwKeyOrBuiltIn(keys.standard, KwKeyRole::Standard);
  if (gate != KwMachineGate::Off && KwCheckMachineSignature(nullptr, keys.trust_record) != KwSignStatus::Valid) {
    return nullptr;
  }
  return &KwKeyOrBuiltIn(keys.machine_bound, KwKeyRole::MachineBound);
}

KwSignStatus VerifyBlock(KwImageInfo& image, const KwSignatureBlock& block, const KwParsedSignature& parsed,
                         KwMachineGate gate, const KwCheckKeys& keys) {
  if (!KwImageEntryPaddingIsZero(image)) return KwSignStatus::Invalid;
  const RsaPublicKeyRecord* key = ChooseKey(parsed.kind, gate, keys);
  if (!key) return KwSignStatus::Unsigned;

  Md5Digest digest;
  bool checksum_matches = false;
  KwRequire(KwDigestSignedImage(image, block.signed_tlvs, digest, &checksum_matches));
  if (!checksum_matches || RsaVerifyDigest(digest, block.signature, *key) != RsaVerdict::Match) {
    return KwSignStatus::Invalid;
  }
  // The digest does not tell where the file ends and the signed TLVs begin, so a forger can pass TLVs off as file bytes
  // to be rid of the expiry. Signing always writes the signer ahead of the times: where it is left, so are they.
  if (!parsed.signer) return KwSignStatus::Invalid;
  return KwIsExpired(parsed.expiry_time) ? KwSignStatus::Expired : KwSignStatus::Valid;
}

KwSignStatus Check(KwFileHandle file, bool parse_only, KwCheckContext& context, KwMachineGate gate,
                   const KwCheckKeys& keys) {
  const KwPtr<KwImageInfo> image = KwImageLoad(file, KwResourceLookup::On);
  KwRequire(image != nullptr);
  KwIndexList own_entries;
  uint32_t own_count = 0;
  KwRequire(KwListOwnCertificates(*image, own_entries, own_count));

  if (!parse_only && !HasSoundLayout(*image, own_count)) return KwSignStatus::Invalid;
  if (own_count == 0) return CheckResource(*image, context.result, keys);

  KwSignatureBlock block;
  if (!ReadBlock(*image, own_entries[0], context, block) || parse_only) return KwSignStatus::Invalid;
  return VerifyBlock(*image, block, context.result, gate, keys);
}

}  // namespace

int KwCheckCertificateHandle(KwFileHandle file, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                             const KwCheckKeys& keys) {
  if (status) *status = KwSignStatus::Unsigned;
  return KwGuard([&] {
    KwBuffer own_buffer;
    KwCheckContext own_context;
    if (!context) {
      own_buffer = KwAllocBuffer(kKwSignatureBufferSize);
      if (!own_buffer) KwThrowSystemError(KW_HERE, nullptr, L"申请内存失败");
      own_context = {.buffer = own_buffer.get(), .buffer_size = kKwSignatureBufferSize};
    }
    KwCheckContext& used_context = context ? *context : own_context;
    used_context.result = {KwCheckStage::Started};
    used_context.entry_size = 0;

    const KwSignStatus verdict = Check(file, !status, used_context, gate, keys);
    if (status) *status = verdict;
  });
}
