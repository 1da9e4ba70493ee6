// Decides whether a PE file carries the maker's signature. Any thread may call these.
//
// A check answers 1 when it has reached a status, else 0 with the reason in the thread's error record; the status is
// then not a genuine one. Without a context it uses a buffer of its own. Without a status it only parses the signature.
#pragma once

#include "base/sign/sign_types.h"
#include "base/system/file_handle.h"

int KwCheckCertificateHandle(KwFileHandle file, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                             const KwCheckKeys& keys);
// A file that someone holds open for writing is not checked.
int KwCheckCertificateFileExW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                              const KwCheckKeys& keys);
int KwCheckCertificateFileExA(const char* path, KwSignStatus* status, KwCheckContext* context, KwMachineGate gate,
                              const KwCheckKeys& keys);

// With the built-in keys.
int KwCheckCertificateFileW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context = nullptr);
int KwCheckCertificateFileA(const char* path, KwSignStatus* status, KwCheckContext* context = nullptr);
int KwCheckCertificateOpenFile(KwFileHandle file, KwSignStatus* status, KwCheckContext* context = nullptr);

// With the built-in keys and without the machine gate.
int KwCheckCertificateUngatedW(const wchar_t* path, KwSignStatus* status, KwCheckContext* context = nullptr);
int KwCheckCertificateUngatedA(const char* path, KwSignStatus* status, KwCheckContext* context = nullptr);
int KwCheckCertificateUngatedHandle(KwFileHandle file, KwSignStatus* status, KwCheckContext* context = nullptr);

bool KwIsFileSignedW(const wchar_t* path);
bool KwIsFileSignedA(const char* path);
bool KwIsHandleSigned(KwFileHandle file);
