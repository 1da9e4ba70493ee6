// The machine id ("mid") of the statistics: 32 lower-case hexadecimal digits made from the processor, a disk and a
// network adapter, and kept in the registry, where the maker's other programs read it too. Any thread may ask for it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

inline constexpr size_t kMidLength = 32;

// These answer 1, or 0 when there is no buffer or no memory. The wide one needs 34 characters for the whole id.
int GetMachineMidW(wchar_t* buffer, size_t size);
int GetMachineMidA(char* buffer, size_t size);

// Does nothing with a buffer of fewer than 32 bytes.
void ComposeMachineMid(std::span<char> buffer);

// Writes at most `out.size() - 2` digits and a terminator.
void MidHash(std::string_view text, std::span<char> out);

// False when the cache is missing or damaged, or when the id does not fit with its terminator.
bool ReadCachedMid(std::span<char> out);
void WriteCachedMid(std::string_view id);
