// The own entry of a certificate table: the entry's header, the signature's TLV, and the TLVs that are signed together
// with the file. An operation that answers false has recorded why.
#pragma once

#include <cstdint>
#include <span>

#include "base/sign/sign_types.h"
#include "common/bytes.h"

// What a block reserves for its signature while it is being made.
inline constexpr uint32_t kKwSignatureRoom = kRsaMaxModulusSize;

// Views into a block.
struct KwSignatureBlock {
  ByteSpan whole;
  ByteSpan signature;
  ByteSpan signed_tlvs;
};

// `available` may go on behind the block. After a failure `parsed` is empty.
bool KwParseSignatureBlock(ByteSpan available, KwParsedSignature& parsed, KwSignatureBlock& block);

// Writes a block whose signature is all zeros. The texts of `info` may lie in the buffer.
bool KwBuildSignatureBlock(std::span<uint8_t> buffer, uint32_t signature_room, const KwSignInfo& info,
                           KwSignatureBlock& block);

// Puts a signature into the room of the block at the start of `buffer`, and closes the gap that a short one leaves.
// The signature must fit the room.
void KwPlaceSignature(std::span<uint8_t> buffer, const KwSignatureBlock& block, ByteSpan signature);
