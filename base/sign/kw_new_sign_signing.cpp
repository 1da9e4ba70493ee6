// Signing files and issuing trust records. Whatever can fail without a write is tried before the first write.
#include <algorithm>

#include "base/crypto/cert_md5.h"
#include "base/image/kw_image_hlp.h"
#include "base/machine/cert_machine_id.h"
#include "base/sign/image_digest.h"
#include "base/sign/kw_new_sign.h"
#include "base/sign/machine_signature.h"
#include "base/sign/signature_block.h"
#include "base/sign/tlv.h"
#include "base/system/clock.h"
#include "base/system/wrappers.h"

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Empty, with the error recorded, when the file does not open.
UniqueFile OpenToChange(const wchar_t* path) {
  UniqueFile file;
  if (!KwOpenFileW(file, path, kReadWrite, FILE_SHARE_READ)) {
    KwSetSystemError(KW_HERE, nullptr, L"CreateFile(%s) 失败", path);
  }
  return file;
}

int FailToOpenForTest() {
  KwSetSystemError(KW_HERE, nullptr, L"CreateFile()失败");
  return 0;
}

KwPtr<KwImageInfo> LoadImageToChange(KwFileHandle file) {
  KwPtr<KwImageInfo> image = KwImageLoad(file, KwResourceLookup::Off);
  KwRequire(image != nullptr);
  return image;
}

void RequireUsable(const KwSigner& signer) {
  const bool usable = signer.key ? signer.key_size == sizeof(RsaPrivateKeyRecord) : signer.callback != nullptr;
  if (!usable) KwThrowAppError(KW_HERE, kKwBadArgument, L"签名使用的私钥无效");
}

// A callback may report more than the room holds; the caller says what that means.
struct Signature {
  bool Fits() const { return length <= room.size(); }
  ByteSpan View() const { return std::span{room}.first(length); }

  std::array<uint8_t, kKwSignatureRoom> room{};
  uint32_t length = kKwSignatureRoom;
};

Signature SignDigest(const Md5Digest& digest, const KwSigner& signer) {
  Signature signature;
  bool done = false;
  if (signer.callback) {
    done = signer.callback(signature.room.data(), &signature.length, digest.data(), digest.size(), signer.user_data) &&
           signature.length != 0;
  } else {
    // A damaged key gives a signature that does not verify, and from which the primes can be worked out.
    done = KwRsaPrivateEncrypt(signature.room, signature.length, digest, *signer.key) &&
           RsaVerifyDigest(digest, signature.View(), signer.key->public_key) == RsaVerdict::Match;
  }
  if (!done) KwThrowAppError(KW_HERE, kKwOperationFailed, L"散列签名失败");
  return signature;
}

void SignBlock(std::span<uint8_t> buffer, const KwSignatureBlock& block, const Md5Digest& digest,
               const KwSigner& signer) {
  const Signature signature = SignDigest(digest, signer);
  if (!signature.Fits() || signature.length > block.signature.size()) {
    KwThrowAppError(KW_HERE, kKwBufferTooSmall, L"签名长度超过了预留缓冲区长度(%lu)", signature.length);
  }
  KwPlaceSignature(buffer, block, signature.View());
}

// Anything but zeros behind the digest means that the block was not prepared, or has been completed already.
Md5Digest PreparedDigest(const KwSignatureBlock& block) {
  ByteReader in{block.signature};
  const Md5Digest digest = in.Array<sizeof(Md5Digest)>();
  if (!in.Ok() || std::ranges::any_of(in.Rest(), [](uint8_t byte) { return byte != 0; })) KwThrowBadForm();
  return digest;
}

}  // namespace

int CKwNewSign::TestFile(const wchar_t* path) {
  UniqueFile file;
  return KwOpenFileW(file, path, kReadWrite, FILE_SHARE_READ) ? TestHandle(file.Get()) : FailToOpenForTest();
}

int CKwNewSign::TestFileA(const char* path) {
  UniqueFile file;
  return KwOpenFileA(file, path, kReadWrite, FILE_SHARE_READ) ? TestHandle(file.Get()) : FailToOpenForTest();
}

int CKwNewSign::TestHandle(KwFileHandle file) {
  return KwGuard([&] {
    const auto image = LoadImageToChange(file);
    constexpr uint8_t kEmptyEntry[kKwCertificateHeaderSize] = {kKwCertificateHeaderSize};
    KwRequire(KwImageCanReplaceOwnEntries(*image, kEmptyEntry));
    Md5Digest digest;
    KwRequire(KwDigestImageToSign(*image, {}, digest));
  });
}

int CKwNewSign::SignFile(const wchar_t* path, KwSignInfo& info, const KwSigner& signer) {
  const UniqueFile file = OpenToChange(path);
  return file && SignHandle(file.Get(), info, signer);
}

int CKwNewSign::SignHandle(KwFileHandle file, KwSignInfo& info, const KwSigner& signer) {
  return KwGuard([&] {
    const auto image = LoadImageToChange(file);
    RequireUsable(signer);
    Md5Digest digest;
    const KwSignatureBlock block = BuildAndDigest(*image, info, digest);
    SignBlock(Buffer(), block, digest, signer);
    ReplaceOwnEntries(*image, Buffer());
  });
}

uint8_t* CKwNewSign::PrepareSignature(const wchar_t* path, KwSignInfo& info, uint32_t& block_length) {
  const UniqueFile file = OpenToChange(path);
  return file ? PrepareSignatureHandle(file.Get(), info, block_length) : nullptr;
}

uint8_t* CKwNewSign::PrepareSignatureHandle(KwFileHandle file, KwSignInfo& info, uint32_t& block_length) {
  const bool prepared = KwGuard([&] {
    Md5Digest digest;
    const KwSignatureBlock block = BuildAndDigest(*LoadImageToChange(file), info, digest);
    KwPlaceSignature(Buffer(), block, ByteWriter{}.Fixed(digest, kKwSignatureRoom).View());
    block_length = block.whole.size();
  });
  return prepared ? buffer_.get() : nullptr;
}

int KwCompleteSignature(std::span<uint8_t> block, const RsaPrivateKeyRecord* key, uint32_t key_size) {
  return KwGuard([&] {
    const KwSigner signer{key, key_size};
    RequireUsable(signer);
    KwParsedSignature parsed;
    KwSignatureBlock prepared;
    KwRequire(KwParseSignatureBlock(block, parsed, prepared));
    SignBlock(block, prepared, PreparedDigest(prepared), signer);
  });
}

int CKwNewSign::AddCertificateFile(const wchar_t* path, ByteSpan block) {
  const UniqueFile file = OpenToChange(path);
  return file && AddCertificateHandle(file.Get(), block);
}

int CKwNewSign::AddCertificateHandle(KwFileHandle file, ByteSpan block) {
  return KwGuard([&] { ReplaceOwnEntries(*LoadImageToChange(file), block); });
}

int CKwNewSign::RemoveSignature(const wchar_t* path) {
  const UniqueFile file = OpenToChange(path);
  return file && RemoveSignatureHandle(file.Get());
}

int CKwNewSign::RemoveSignatureHandle(KwFileHandle file) {
  return KwGuard([&] { DeleteOwnEntries(*LoadImageToChange(file)); });
}

int CKwNewSign::IssueMachineSignature(KwMachineSignatureRecord& record, const KwSigner& signer) {
  if (!KwGetMachineIdDigest(record.machine_id_digest)) return 0;
  uint32_t length = 0;
  const uint8_t* block = BuildMachineSignature(record, signer, length);
  return block && KwStoreMachineSignature({block, length});
}

uint8_t* CKwNewSign::BuildMachineSignature(const KwMachineSignatureRecord& record, const KwSigner& signer,
                                           uint32_t& block_length) {
  const bool built = KwGuard([&] {
    const std::span buffer = Buffer();
    RequireUsable(signer);
    ByteWriter block;
    KwRequire(KwBuildMachineTlvs(block, buffer.size(), record));
    const Signature signature = SignDigest(KwDigestBuffer(block.View()), signer);
    if (!signature.Fits() || !KwIsMachineSignatureReadable(record, signature.length)) KwThrowNoRoom();

    KwWriteTlv(block, buffer.size(), KwTlvType::MachineSignature, signature.View());
    std::ranges::copy(block.View(), buffer.begin());
    block_length = block.Size();
  });
  return built ? buffer_.get() : nullptr;
}

KwSignatureBlock CKwNewSign::BuildAndDigest(KwImageInfo& image, KwSignInfo& info, Md5Digest& digest) {
  info.sign_time = KwCurrentTime();
  KwSignatureBlock block;
  KwRequire(KwBuildSignatureBlock(Buffer(), kKwSignatureRoom, info, block));
  KwRequire(KwImageCanReplaceOwnEntries(image, block.whole));
  KwRequire(KwDigestImageToSign(image, block.signed_tlvs, digest));
  return block;
}

void CKwNewSign::DeleteOwnEntries(KwImageInfo& image) {
  KwIndexList indexes;
  uint32_t count = 0;
  KwRequire(KwListOwnCertificates(image, indexes, count));
  while (count > 0) KwRequire(KwImageDeleteCertificate(image, indexes[--count]));
}

void CKwNewSign::ReplaceOwnEntries(KwImageInfo& image, ByteSpan block) {
  KwRequire(KwImageCanReplaceOwnEntries(image, block));
  DeleteOwnEntries(image);
  uint16_t index = 0;
  if (!KwImageAddCertificate(image, block, index)) KwAppendErrorContext(KW_HERE, L"KwImageAddCertificate()失败");
}
