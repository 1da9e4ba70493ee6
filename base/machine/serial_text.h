// Turns what drives say about themselves into text. Stored ids depend on every quirk here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"

// The text at an offset of a storage descriptor. Empty for offset 0, and for one outside the descriptor.
std::string_view KwDescriptorText(ByteSpan descriptor, uint32_t offset);

std::optional<int> KwHexDigitValue(char digit);
// Nothing unless the text, up to its first control character, is printable characters written as hexadecimal pairs.
std::optional<std::string> KwHexPairsToText(std::string_view text);
// Writes the prefix and the text, decoded if it is such pairs. Gives the length, 0 for no text, -1 for no room.
int KwAppendIdPart(std::string_view prefix, std::span<char> destination, std::string_view text);

std::string_view MidTrimRight(std::string_view text);
// From the answer to an ATA IDENTIFY command.
std::string MidIdentifySerial(ByteSpan identify_data);
std::string MidDecodeDescriptorSerial(ByteSpan descriptor, uint32_t offset, bool swap_pairs);
// Nothing unless the text is 40 hexadecimal digits without a zero byte.
std::optional<std::wstring> MidDecodeWmiSerial(std::wstring_view text);
