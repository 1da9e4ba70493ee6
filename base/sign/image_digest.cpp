#include "base/sign/image_digest.h"

#include <algorithm>

#include "base/crypto/cert_md5.h"
#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/sign/builtin_keys.h"

namespace {

KwChunkCallback FeedTo(CertMD5& md5) {
  return [&md5](ByteSpan chunk) {
    md5.Update(chunk);
    return true;
  };
}

bool HasOnlyOwnEntries(const KwImageInfo& image) {
  const auto is_own = [](const KwCertificateEntry& entry) { return entry.type == kKwOwnCertificateType; };
  return image.entry_count != 0 && std::ranges::all_of(image.Entries(), is_own);
}

}  // namespace

bool KwListOwnCertificates(const KwImageInfo& image, KwIndexList& indexes, uint32_t& count) {
  return KwImageListCertificates(image, kKwOwnCertificateType, indexes, count);
}

bool KwDigestSignedImage(KwImageInfo& image, ByteSpan signed_tlvs, Md5Digest& digest, bool* checksum_matches) {
  CertMD5 md5;
  uint32_t stored = 0;
  uint32_t computed = 0;
  if (!KwImageDigest(image, FeedTo(md5), &stored, checksum_matches != nullptr ? &computed : nullptr)) return false;
  md5.Update(signed_tlvs);
  digest = md5.Final();
  if (checksum_matches) *checksum_matches = stored == computed;
  return true;
}

bool KwDigestImageToSign(KwImageInfo& image, ByteSpan signed_tlvs, Md5Digest& digest) {
  return KwGuard([&] {
    ByteWriter tail;
    // Such a table disappears, and the new one starts at the end of the file: behind zeros, if bytes followed the old.
    if (HasOnlyOwnEntries(image)) {
      const uint64_t size_without_table = KwImageGetFileSize(image.file) - image.table_size;
      tail.Zeros(KwAlignUp(size_without_table) - size_without_table);
    }
    KwRequire(KwDigestSignedImage(image, tail.Append(signed_tlvs).View(), digest, nullptr));
  });
}

bool KwDigestResourceSignedImage(KwImageInfo& image, Md5Digest& digest) {
  CertMD5 md5;
  if (!KwImageDigestZeroed(image, FeedTo(md5), KwDigestMode::ResourceSignature)) return false;
  digest = md5.Final();
  return true;
}

bool KwCheckResourceSignature(KwImageInfo& image, KwSignStatus& status, const RsaPublicKeyRecord& key) {
  status = KwSignStatus::Unsigned;
  const KwResourceSignature* signature = KwImageResourceSignature(image);
  if (!signature) return true;

  Md5Digest digest;
  if (!KwDigestResourceSignedImage(image, digest)) return false;
  const RsaVerdict verdict = RsaVerifyDigest(digest, *signature, key);
  if (verdict == RsaVerdict::Undecodable) return false;
  status = verdict == RsaVerdict::Match ? KwSignStatus::Valid : KwSignStatus::Invalid;
  return true;
}

bool KwVerifyDigestSignature(const Md5Digest& digest, ByteSpan signature) {
  return RsaVerifyDigest(digest, signature, KwBuiltInKey(KwKeyRole::Standard)) == RsaVerdict::Match;
}

bool KwVerifyMachineBoundDigestSignature(const Md5Digest& digest, ByteSpan signature) {
  return RsaVerifyDigest(digest, signature, KwBuiltInKey(KwKeyRole::MachineBound)) == RsaVerdict::Match;
}
