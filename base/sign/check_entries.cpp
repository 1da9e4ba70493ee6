// The ways into the check. They differ in how the file is given, in the keys and in the machine gate.
#include "base/dev/include/KwTL.h"
#include "base/sign/kw_check_certificate.h"
#include "base/system/wrappers.h"

namespace {

int FailToOpen(KwSignStatus* status, KwCheckContext* context) {
  KwSetSystemError(KW_HERE, nullptr, L"CreateFile()失败");
  if (status) *status = KwSignStatus::Unsigned;
  if (context) {
    context->result = {KwCheckStage::Started};
    context->entry_size = 0;
  }
  return 0;
}

}  // namespace

int KwCheckCertificateFileExW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                              const KwCheckKeys& keys) {
  UniqueFile file;
  if (!KwOpenFileW(file, path, GENERIC_READ, FILE_SHARE_READ)) return FailToOpen(status, context);
  return KwCheckCertificateHandle(file.Get(), status, context, gate, keys);
}

int KwCheckCertificateFileExA(const char* path, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                              const KwCheckKeys& keys) {
  UniqueFile file;
  if (!KwOpenFileA(file, path, GENERIC_READ, FILE_SHARE_READ)) return FailToOpen(status, context);
  return KwCheckCertificateHandle(file.Get(), status, context, gate, keys);
}

int KwCheckCertificateFileW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateFileExW(path, status, context, KwMachineGate::On, {});
}

int KwCheckCertificateFileA(const char* path, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateFileExA(path, status, context, KwMachineGate::On, {});
}

int KwCheckCertificateOpenFile(KwFileHandle file, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateHandle(file, status, context, KwMachineGate::On, {});
}

int KwCheckCertificateUngatedW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateFileExW(path, status, context, KwMachineGate::Off, {});
}

int KwCheckCertificateUngatedA(const char* path, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateFileExA(path, status, context, KwMachineGate::Off, {});
}

int KwCheckCertificateUngatedHandle(KwFileHandle file, KwSignStatus* status, KwCheckContext* context) {
  return KwCheckCertificateHandle(file, status, context, KwMachineGate::Off, {});
}

bool KwIsFileSignedW(const wchar_t* path) {
  KwSignStatus status;
  return KwCheckCertificateFileW(path, &status) && KwIsGenuine(status);
}

bool KwIsFileSignedA(const char* path) {
  KwSignStatus status;
  return KwCheckCertificateFileA(path, &status) && KwIsGenuine(status);
}

bool KwIsHandleSigned(KwFileHandle file) {
  KwSignStatus status;
  return KwCheckCertificateOpenFile(file, &status) && KwIsGenuine(status);
}
