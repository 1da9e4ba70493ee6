// Base64 with the alphabet and padding of RFC 4648.
#pragma once

#include <string>
#include <string_view>

#include "common/bytes.h"

int Base64EncodedLength(int byte_count);
// An upper bound: padding is not looked at. 0 unless the length is a multiple of four.
int Base64DecodedLength(int text_length);

std::string Base64Encode(ByteSpan bytes);
// Gives nothing unless the length is a multiple of four. Foreign characters come out as garbage, so ask IsBase64 about
// text from outside.
Bytes Base64Decode(std::string_view text);
bool IsBase64(std::string_view text);
