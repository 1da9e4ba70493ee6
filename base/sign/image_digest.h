// The digests that the two forms of signature sign. An operation that answers false has recorded why, unless noted.
#pragma once

#include <array>
#include <cstdint>

#include "base/image/kw_image_hlp.h"
#include "base/sign/sign_types.h"
#include "common/bytes.h"
#include "common/md5_core.h"

using KwIndexList = std::array<uint16_t, kKwMaxCertificates>;

bool KwListOwnCertificates(const KwImageInfo& image, KwIndexList& indexes, uint32_t& count);

bool KwDigestSignedImage(KwImageInfo& image, ByteSpan signed_tlvs, Md5Digest& digest, bool* checksum_matches);
// The digest that the check will find once the own entries have been replaced by one with these TLVs.
bool KwDigestImageToSign(KwImageInfo& image, ByteSpan signed_tlvs, Md5Digest& digest);
bool KwDigestResourceSignedImage(KwImageInfo& image, Md5Digest& digest);

// Fails without a new error when the RSA block does not decode.
bool KwCheckResourceSignature(KwImageInfo& image, KwSignStatus& status, const RsaPublicKeyRecord& key);

// With the first built-in key, and with the second. They record nothing.
bool KwVerifyDigestSignature(const Md5Digest& digest, ByteSpan signature);
bool KwVerifyMachineBoundDigestSignature(const Md5Digest& digest, ByteSpan signature);
