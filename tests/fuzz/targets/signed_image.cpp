// Feeds a file to the signature check, then signs it and demands that it verifies.
// Sources: base/crypto/big_num.cpp base/crypto/rsa.cpp base/image/image_edit.cpp base/image/image_entries.cpp
// base/image/image_load.cpp base/image/image_resource.cpp base/image/image_walk.cpp base/image/pe_checksum.cpp
// base/sign/image_digest.cpp base/sign/kw_check_certificate.cpp base/sign/signature_block.cpp base/sign/tlv.cpp
#include <cstdlib>

#include "base/dev/include/KwTL.h"
#include "base/image/image_file.h"
#include "base/sign/builtin_keys.h"
#include "base/sign/image_digest.h"
#include "base/sign/kw_check_certificate.h"
#include "base/sign/machine_signature.h"
#include "base/sign/signature_block.h"
#include "base/system/clock.h"

namespace {

// Here a file handle is the address of the file's bytes.
Bytes& Content(KwFileHandle file) { return *static_cast<Bytes*>(file); }

void Demand(bool condition) {
  if (!condition) std::abort();
}

// With an exponent of 1 a padded digest is its own signature, so the fuzzer reaches what lies behind the arithmetic.
RsaPublicKeyRecord MakeKey(uint8_t exponent) {
  RsaPublicKeyRecord key{.bits = 1024};
  key.modulus.fill(0xFF);
  key.exponent.back() = exponent;
  return key;
}

KwSignStatus Check(Bytes& file) {
  Bytes buffer(kKwSignatureBufferSize);
  KwCheckContext context{.buffer = buffer.data(), .buffer_size = kKwSignatureBufferSize};
  KwSignStatus status;
  const int ran = KwCheckCertificateHandle(&file, &status, &context, KwMachineGate::On, {});
  Demand(ran || !KwIsGenuine(status));
  return status;
}

// False when the file is refused; after that point nothing may fail.
bool Sign(Bytes& file) {
  Bytes buffer(kKwSignatureBufferSize);
  KwSignatureBlock block;
  const KwSignInfo info{.kind = KwSignKind::Standard, .signer = L"Fuzzer", .sign_time = 1};
  Demand(KwBuildSignatureBlock(buffer, kKwSignatureRoom, info, block));
  const auto image = KwImageLoad(&file, KwResourceLookup::Off);
  if (!image || !KwImageCanReplaceOwnEntries(*image, block.whole)) return false;

  Md5Digest digest;
  Demand(KwDigestImageToSign(*image, block.signed_tlvs, digest));
  KwPlaceSignature(buffer, block, ByteWriter{}.U16Be(1).Append(Bytes(109, 0xFF)).U8(0).Append(digest).View());

  KwIndexList indexes;
  uint32_t count = 0;
  Demand(KwListOwnCertificates(*image, indexes, count));
  while (count > 0) Demand(KwImageDeleteCertificate(*image, indexes[--count]));
  uint16_t index = 0;
  Demand(KwImageAddCertificate(*image, buffer, index));
  return true;
}

}  // namespace

// In place of the parts of the library that call Windows.

THREADERRORTYPE KwSetSystemErrorV(const char*, int, const wchar_t*, std::wstring_view, FormatArgs) {
  return THREADERRORTYPE::SYS;
}
THREADERRORTYPE KwSetAppErrorV(const char*, int, int, std::wstring_view, FormatArgs) { return THREADERRORTYPE::APP; }
THREADERRORTYPE KwSetOutOfMemory(const char*, int) { return THREADERRORTYPE::SYS; }
THREADERRORTYPE KwGetLastErrorKind() { return THREADERRORTYPE::APP; }

void* KwAlloc(size_t size) { return std::malloc(size); }
void KwFree(void* block) { std::free(block); }
uint64_t KwCurrentTime() { return uint64_t{1} << 57; }

KwSignStatus KwCheckMachineSignature(KwMachineSignatureRecord*, const RsaPublicKeyRecord*, uint8_t*) {
  return KwSignStatus::Valid;
}

const RsaPublicKeyRecord& KwBuiltInKey(KwKeyRole role) {
  static const RsaPublicKeyRecord transparent = MakeKey(1);
  static const RsaPublicKeyRecord opaque = MakeKey(27);
  return role == KwKeyRole::MachineBound ? opaque : transparent;
}

uint64_t KwImageGetFileSize(KwFileHandle file) { return Content(file).size(); }
void KwSetEnd(KwFileHandle file, uint64_t size) { Content(file).resize(size); }

void KwReadAt(KwFileHandle file, uint64_t offset, std::span<uint8_t> out) {
  ByteReader in{Content(file)};
  std::ranges::copy(in.Seek(offset).Take(out.size()), out.begin());
  if (!in.Ok()) throw THREADERRORTYPE::APP;
}

void KwWriteAt(KwFileHandle file, uint64_t offset, ByteSpan data) {
  if (offset + data.size() > Content(file).size()) KwSetEnd(file, offset + data.size());
  std::ranges::copy(data, Content(file).begin() + offset);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes file{data, data + size};
  Check(file);
  if (Sign(file)) Demand(Check(file) == KwSignStatus::Valid);
  return 0;
}
