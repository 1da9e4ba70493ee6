// The buffer and the checks. Signing is in kw_new_sign_signing.cpp.
#include "base/sign/kw_new_sign.h"

#include "base/sign/kw_check_certificate.h"
#include "base/sign/machine_signature.h"

int CKwNewSign::Init() {
  Release();
  buffer_ = KwAllocBuffer(kKwSignatureBufferSize);
  if (!buffer_) KwSetSystemError(KW_HERE, nullptr, L"申请签名缓冲区失败");
  return buffer_ != nullptr;
}

void CKwNewSign::Release() { buffer_.reset(); }

std::span<uint8_t> CKwNewSign::Buffer() const {
  if (!buffer_) KwThrowAppError(KW_HERE, kKwNotInitialized, L"CKwNewSign对象没有初始化或初始化失败");
  return {buffer_.get(), kKwSignatureBufferSize};
}

template <typename Check, typename File>
int CKwNewSign::CheckWith(Check check, File file, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                          const KwCheckKeys& keys) {
  if (!result) return check(file, status, nullptr, gate, keys);

  if (status) *status = KwSignStatus::Unsigned;
  KwCheckContext context{.result = {KwCheckStage::Started}, .buffer_size = kKwSignatureBufferSize};
  const bool ran = KwGuard([&] { context.buffer = Buffer().data(); }) && check(file, status, &context, gate, keys);
  *result = context.result;
  return ran;
}

int CKwNewSign::CheckFileEx(const wchar_t* path, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                            const KwCheckKeys& keys) {
  return CheckWith(KwCheckCertificateFileExW, path, status, result, gate, keys);
}

int CKwNewSign::CheckFileExA(const char* path, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                             const KwCheckKeys& keys) {
  return CheckWith(KwCheckCertificateFileExA, path, status, result, gate, keys);
}

int CKwNewSign::CheckHandleEx(KwFileHandle file, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                              const KwCheckKeys& keys) {
  return CheckWith(KwCheckCertificateHandle, file, status, result, gate, keys);
}

int CKwNewSign::CheckFile(const wchar_t* path, KwSignStatus* status, KwCheckResult* result) {
  return CheckFileEx(path, status, result, KwMachineGate::On, {});
}

int CKwNewSign::CheckFileA(const char* path, KwSignStatus* status, KwCheckResult* result) {
  return CheckFileExA(path, status, result, KwMachineGate::On, {});
}

int CKwNewSign::CheckHandle(KwFileHandle file, KwSignStatus* status, KwCheckResult* result) {
  return CheckHandleEx(file, status, result, KwMachineGate::On, {});
}

int CKwNewSign::CheckFileUngated(const wchar_t* path, KwSignStatus* status, KwCheckResult* result) {
  return CheckFileEx(path, status, result, KwMachineGate::Off, {});
}

int CKwNewSign::CheckFileUngatedA(const char* path, KwSignStatus* status, KwCheckResult* result) {
  return CheckFileExA(path, status, result, KwMachineGate::Off, {});
}

int CKwNewSign::CheckHandleUngated(KwFileHandle file, KwSignStatus* status, KwCheckResult* result) {
  return CheckHandleEx(file, status, result, KwMachineGate::Off, {});
}

KwSignStatus CKwNewSign::CheckMachineSignature(KwMachineSignatureRecord* record, const RsaPublicKeyRecord* key) {
  return KwCheckMachineSignature(record, key, buffer_.get());
}
