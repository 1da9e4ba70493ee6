// The fields of signature blocks and trust records: a 16-bit type, a 16-bit length that counts these four bytes too,
// and the data. All is little-endian; a text is UTF-16 with its terminator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

inline constexpr uint32_t kKwTlvHeaderSize = 4;

enum class KwTlvType : uint16_t {
  MachineBoundSignature = 1,
  StandardSignature = 2,
  AlternateSignature = 3,
  FirstText = 4,
  SecondText = 5,
  ThirdText = 6,
  Signer = 7,
  SignTime = 8,
  ExpiryTime = 9,

  Operator = 10,
  IssueDate = 11,
  ExpirationDate = 12,
  MachineIdDigest = 14,
  MachineSignature = 15,
};

struct KwTlv {
  KwTlvType type;
  ByteSpan data;
};

// Nothing when the length field is impossible or reaches past the reader's end.
std::optional<KwTlv> KwTakeTlv(ByteReader& in);

// The parsers' steps. They throw: for a TLV that is cut off or empty, and for data of the wrong form.
KwTlv KwRequireTlv(ByteReader& in);
const wchar_t* KwTlvText(const KwTlv& tlv);
ByteSpan KwTlvData(const KwTlv& tlv, size_t size);
[[noreturn]] void KwThrowBadLength();
[[noreturn]] void KwThrowBadForm();

// The builders' steps. They append to `out`, which may grow to `capacity`, and throw when it would have to grow
// further.
void KwWriteTlv(ByteWriter& out, size_t capacity, KwTlvType type, ByteSpan data);
void KwWriteTextTlvOrThrow(ByteWriter& out, size_t capacity, KwTlvType type, const wchar_t* text);
void KwWriteTimeTlv(ByteWriter& out, size_t capacity, KwTlvType type, uint64_t time);
[[noreturn]] void KwThrowNoRoom();

// Answers false instead of throwing.
bool KwWriteTextTlv(ByteWriter& out, size_t capacity, KwTlvType type, const wchar_t* text);
