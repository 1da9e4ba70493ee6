#include "engine/http/proxy/stored_password.h"

#include <algorithm>

#include "common/encoding.h"
#include "common/text.h"
#include "engine/http/proxy/des.h"

namespace {

constexpr size_t kBlockSize = sizeof(DesBlock);
constexpr size_t kStoredTextLimit = 1048;

static_assert(DesKeyString.size() == kBlockSize, "PROXY_PASSWORD_KEY must have eight characters");

DesBlock ZeroFilledBlock(ByteSpan bytes) { return ByteReader{ByteWriter{}.Fixed(bytes, kBlockSize).View()}.Array<8>(); }

UniqueDesTables TablesFor(std::string_view key_string) {
  std::string key{key_string.empty() ? DesKeyString : key_string.substr(0, kBlockSize)};
  DesAdjustKey(key);
  UniqueDesTables tables = DesInit();
  DesSetKey(*tables, ZeroFilledBlock(AsBytes(key)));
  return tables;
}

}  // namespace

void DesAdjustKey(std::string& key) {
  for (char& c : key) c = static_cast<char>((static_cast<uint8_t>(c) + key.size()) % 128);
}

std::string DesInterleave(std::string_view first, std::string_view second) {
  std::string result;
  for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) result += first[i];
    if (i < second.size()) result += second[i];
  }
  return result;
}

Bytes DesEncryptWithKey(ByteSpan plain, std::string_view key) {
  const UniqueDesTables tables = TablesFor(key);
  ByteReader in{plain};
  ByteWriter out;
  while (in.Remaining() >= kBlockSize) out.Append(DesEncryptBlock(*tables, in.Array<kBlockSize>()));

  const ByteSpan rest = in.Rest();
  DesBlock last = ZeroFilledBlock(rest);
  last.back() = static_cast<uint8_t>(rest.size());
  return out.Append(DesEncryptBlock(*tables, last)).Take();
}

Bytes DesDecryptWithKey(ByteSpan cipher, std::string_view key) {
  const UniqueDesTables tables = TablesFor(key);
  ByteReader in{cipher};
  ByteWriter out;
  while (in.Remaining() >= kBlockSize) out.Append(DesDecryptBlock(*tables, in.Array<kBlockSize>()));

  Bytes plain = out.Take();
  if (plain.empty()) return plain;
  const size_t in_last_block = plain.back() < kBlockSize ? plain.back() : 0;
  plain.resize(plain.size() - kBlockSize + in_last_block);
  return plain;
}

std::string HexEncode(ByteSpan bytes, size_t capacity) {
  return HexUpper(bytes.first(std::min(bytes.size(), capacity / 2)));
}

Bytes HexDecode(std::string_view text, size_t capacity) {
  Bytes bytes;
  for (; text.size() >= 2 && bytes.size() < capacity; text.remove_prefix(2)) {
    bytes.push_back(static_cast<uint8_t>(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1])));
  }
  return bytes;
}

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return digit;
}

std::wstring EncodeProxyPassword(std::wstring_view password) {
  return FromAnsi(HexEncode(DesEncryptString(AsBytes(ToAnsi(password))), kStoredTextLimit - 1));
}

std::optional<std::wstring> DecodeProxyPassword(std::wstring_view hex) {
  const std::string text = ToAnsi(hex);
  if (text.size() >= kStoredTextLimit) return std::nullopt;
  const Bytes plain = DesDecryptString(HexDecode(text));
  const std::string_view password = AsText(plain);
  return FromAnsi(password.substr(0, password.find('\0')));
}
