// The trust record in the registry, which makes this one machine accept machine-bound signatures. It is signed together
// with a digest of the machine's hardware, so a copy is worth nothing elsewhere. Any thread may call these.
#pragma once

#include <cstdint>
#include <span>

#include "base/sign/sign_types.h"
#include "common/bytes.h"

// The stored texts and the signature together must be smaller than this.
inline constexpr uint32_t kKwMachineBufferSize = 1024;

// Unsigned stands for "no usable record". A null key is the third built-in one. The texts and the signature of `record`
// lie in `buffer`, which has kKwMachineBufferSize bytes; without a buffer they are null.
KwSignStatus KwCheckMachineSignature(KwMachineSignatureRecord* record, const RsaPublicKeyRecord* key,
                                     uint8_t* buffer = nullptr);

// False when there is no usable record, which is no error.
bool KwReadMachineSignature(std::span<uint8_t> buffer, KwMachineSignatureRecord& record, uint32_t& bytes_used);
// Whether the check's buffers can hold a record with these texts.
bool KwIsMachineSignatureReadable(const KwMachineSignatureRecord& record, uint32_t sign_data_length);

// "2030-1-31" or "2030-1-31 23:59:59" in local time, as a FILETIME in UTC.
bool KwParseDate(const wchar_t* text, uint64_t& time);

// These record why they answer false. A block is the signed TLVs followed by that of the signature.
bool KwBuildMachineTlvs(ByteWriter& out, size_t capacity, const KwMachineSignatureRecord& record);
bool KwParseMachineSignature(ByteSpan block, KwMachineSignatureRecord& record);
bool KwStoreMachineSignature(ByteSpan block);
