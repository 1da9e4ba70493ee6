// Small formatting and ordering helpers of the task's statistics.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// From `start` to `end`; -1 when `end` has not happened yet (is 0) or lies before `start`.
int32_t ElapsedOrMinus1(uint32_t start, uint32_t end);

// In G, M or K, right-aligned in seven characters; blank below 1 K.
std::wstring FormatByteSize(uint64_t bytes);
// With a comma between groups of three digits.
std::wstring FormatThousands(uint64_t count);
// "a" to "z", then "A" to "Z", then the number itself.
std::wstring IndexLetter(int index);

// Cuts the text so that its terminator fits.
void MbToWideCp(std::span<wchar_t> buffer, std::string_view text, unsigned code_page);

// Creates the file, or empties it.
bool CreateEmptyFile(const std::wstring& path);

struct PeerRecord;

// The peer that delivered more comes first; then connected before new before closed; then the one with more pieces.
bool PeerRankLess(const PeerRecord& a, const PeerRecord& b);

// Orders records by one of their 64-bit members, the largest first.
template <auto kMember>
struct Desc64Less {
  template <typename Record>
  bool operator()(const Record& a, const Record& b) const {
    return a.*kMember > b.*kMember;
  }
};
