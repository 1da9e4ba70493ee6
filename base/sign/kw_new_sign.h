// Checks and makes the maker's signatures of PE files. One thread at a time may use an object.
//
// Unless said otherwise an operation answers 1, or 0 with the reason in the thread's error record (KwGetLastErrorCode).
// A check that answers 1 has run to its end, no more: the verdict is in the status, for which see KwIsGenuine.
#pragma once

#include <cstdint>
#include <span>

#include "base/dev/include/KwTL.h"
#include "base/sign/sign_types.h"
#include "base/system/file_handle.h"
#include "base/system/memory.h"
#include "common/bytes.h"

struct KwImageInfo;
struct KwSignatureBlock;

class CKwNewSign {
 public:
  virtual ~CKwNewSign() = default;

  // Allocates the buffer that signing needs, and every check with a result record. What points into the buffer lasts
  // until the next operation on this object.
  int Init();
  void Release();

  int CheckFile(const wchar_t* path, KwSignStatus* status, KwCheckResult* result = nullptr);
  int CheckFileA(const char* path, KwSignStatus* status, KwCheckResult* result = nullptr);
  int CheckHandle(KwFileHandle file, KwSignStatus* status, KwCheckResult* result = nullptr);

  int CheckFileUngated(const wchar_t* path, KwSignStatus* status, KwCheckResult* result = nullptr);
  int CheckFileUngatedA(const char* path, KwSignStatus* status, KwCheckResult* result = nullptr);
  int CheckHandleUngated(KwFileHandle file, KwSignStatus* status, KwCheckResult* result = nullptr);

  int CheckFileEx(const wchar_t* path, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                  const KwCheckKeys& keys);
  int CheckFileExA(const char* path, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                   const KwCheckKeys& keys);
  int CheckHandleEx(KwFileHandle file, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                    const KwCheckKeys& keys);

  // Whether the file could be signed.
  int TestFile(const wchar_t* path);
  int TestFileA(const char* path);
  int TestHandle(KwFileHandle file);

  // Replaces the file's own signature. The file is not touched until the new signature is ready.
  int SignFile(const wchar_t* path, KwSignInfo& info, const KwSigner& signer);
  int SignHandle(KwFileHandle file, KwSignInfo& info, const KwSigner& signer);

  // Signing in two steps: these give a block that holds the digest (null on failure), KwCompleteSignature signs it
  // wherever the key is kept, and AddCertificateFile puts it into the file.
  uint8_t* PrepareSignature(const wchar_t* path, KwSignInfo& info, uint32_t& block_length);
  uint8_t* PrepareSignatureHandle(KwFileHandle file, KwSignInfo& info, uint32_t& block_length);

  // Deletes the own entries and appends the block, which begins with its length, to the certificate table.
  int AddCertificateFile(const wchar_t* path, ByteSpan block);
  int AddCertificateHandle(KwFileHandle file, ByteSpan block);

  int RemoveSignature(const wchar_t* path);
  int RemoveSignatureHandle(KwFileHandle file);

  KwSignStatus CheckMachineSignature(KwMachineSignatureRecord* record = nullptr,
                                     const RsaPublicKeyRecord* key = nullptr);
  // Signs the record's three texts for this machine and stores them in the registry.
  int IssueMachineSignature(KwMachineSignatureRecord& record, const KwSigner& signer);
  // Signs the record for the machine that its digest names. Gives a block for KwStoreMachineSignature, or null.
  uint8_t* BuildMachineSignature(const KwMachineSignatureRecord& record, const KwSigner& signer,
                                 uint32_t& block_length);

 private:
  template <typename Check, typename File>
  int CheckWith(Check check, File file, KwSignStatus* status, KwCheckResult* result, KwMachineGate gate,
                const KwCheckKeys& keys);

  // These throw.
  std::span<uint8_t> Buffer() const;
  KwSignatureBlock BuildAndDigest(KwImageInfo& image, KwSignInfo& info, Md5Digest& digest);
  static void DeleteOwnEntries(KwImageInfo& image);
  static void ReplaceOwnEntries(KwImageInfo& image, ByteSpan block);

  KwBuffer buffer_;
};

// Signs the digest in a prepared block. With a key shorter than 1024 bits the block shrinks; its header tells how far.
int KwCompleteSignature(std::span<uint8_t> block, const RsaPrivateKeyRecord* key, uint32_t key_size);
