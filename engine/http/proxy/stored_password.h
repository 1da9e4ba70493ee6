// How a proxy password is kept in the registry: DES in ECB mode under the engine's key string, then hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "deployment.h"

inline constexpr std::string_view DesKeyString = deployment::kProxyPasswordKey;

// Turns a key string into the bytes of the key.
void DesAdjustKey(std::string& key);
// Alternates the characters of the two; the rest of the longer one follows.
std::string DesInterleave(std::string_view first, std::string_view second);

// The last byte of the last block tells how many of that block's bytes are text. An empty key means DesKeyString.
Bytes DesEncryptWithKey(ByteSpan plain, std::string_view key);
Bytes DesDecryptWithKey(ByteSpan cipher, std::string_view key);
inline Bytes DesEncryptString(ByteSpan plain) { return DesEncryptWithKey(plain, DesKeyString); }
inline Bytes DesDecryptString(ByteSpan cipher) { return DesDecryptWithKey(cipher, DesKeyString); }

// Upper-case digits of as many bytes as fit into `capacity` characters.
std::string HexEncode(ByteSpan bytes, size_t capacity = SIZE_MAX);
// At most `capacity` bytes. It checks nothing: see HexDigitValue.
Bytes HexDecode(std::string_view text, size_t capacity = SIZE_MAX);
// A character that is no hexadecimal digit stands for itself.
int HexDigitValue(char digit);

std::wstring EncodeProxyPassword(std::wstring_view password);
// Nothing when the text is longer than any that was ever written.
std::optional<std::wstring> DecodeProxyPassword(std::wstring_view hex);
