// The records that the callers of the signature check and of the signing operations see. Times are FILETIMEs in UTC.
#pragma once

#include <cstdint>

#include "base/crypto/rsa.h"
#include "common/md5_core.h"

// Holds any own certificate entry that the library writes or accepts.
inline constexpr uint32_t kKwSignatureBufferSize = 8192;

enum class KwSignStatus : int32_t {
  Unsigned = 0,  // Also a machine-bound signature on a machine without a valid trust record.
  Invalid = 1,
  Expired = 2,
  Valid = 3,
};

// An expired signature still proves who made the file.
constexpr bool KwIsGenuine(KwSignStatus status) {
  return status == KwSignStatus::Expired || status == KwSignStatus::Valid;
}

enum class KwSignKind : uint32_t {
  MachineBound = 0,  // Key 2; counts only on a machine with a trust record.
  Standard = 1,      // Key 1.
  Alternate = 2,     // Key 1.
  Resource = 3,      // Key 4; the library checks this form but does not make it.
};

enum class KwCheckStage : uint32_t {
  Parsed = 0,
  Started = 1,
  EntryUnreadable = 2,
};

// What a signature says about itself; it is to be believed only with a genuine status. Absent texts are null, absent
// times 0.
struct KwParsedSignature {
  KwCheckStage stage = KwCheckStage::Parsed;
  KwSignKind kind = KwSignKind::MachineBound;
  const wchar_t* texts[3] = {};  // Free for the signer's own use.
  const wchar_t* signer = nullptr;
  uint64_t sign_time = 0;
  uint64_t expiry_time = 0;
};

// A check fills one in, with texts that point into the entry buffer. Signing reads one, and sets its sign time.
using KwCheckResult = KwParsedSignature;
using KwSignInfo = KwParsedSignature;

struct KwCheckContext {
  KwCheckResult result;
  uint32_t entry_size = 0;  // With its alignment bytes; after a failed read, the size of the buffer.
  uint8_t* buffer = nullptr;
  uint32_t buffer_size = 0;
};

// A null key stands for the built-in one.
struct KwCheckKeys {
  const RsaPublicKeyRecord* standard = nullptr;       // Key 1.
  const RsaPublicKeyRecord* machine_bound = nullptr;  // Key 2.
  const RsaPublicKeyRecord* trust_record = nullptr;   // Key 3.
  const RsaPublicKeyRecord* resource = nullptr;       // Key 4.
};

// Whether a machine-bound signature needs this machine's trust record.
enum class KwMachineGate { On, Off };

// The record that makes one machine trust machine-bound signatures. Absent texts are null.
struct KwMachineSignatureRecord {
  const wchar_t* operator_name = nullptr;
  const wchar_t* issue_date = nullptr;
  const wchar_t* expiration_date = nullptr;
  Md5Digest machine_id_digest{};
  uint32_t sign_data_length = 0;
  const uint8_t* sign_data = nullptr;
};

// Signs a digest without showing the key to the library. `signature_length` brings the room and takes the length.
// Answers non-zero on success.
using KwSignCallback = int (*)(uint8_t* signature, uint32_t* signature_length, const uint8_t* digest,
                               uint32_t digest_length, void* user_data);

// Who signs: the callback when there is one, else the key.
struct KwSigner {
  const RsaPrivateKeyRecord* key = nullptr;
  uint32_t key_size = 0;
  KwSignCallback callback = nullptr;
  void* user_data = nullptr;
};
