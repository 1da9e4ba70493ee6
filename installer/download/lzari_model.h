// The constants and probability models that the LZARI encoder and decoder must keep in step.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lzari {

inline constexpr int kRingSize = 4096;
inline constexpr int kLongestMatch = 60;
// Matches up to this length are sent as literals.
inline constexpr int kThreshold = 2;
// Characters 0..255 are literals; above that, a character is kLengthBase plus the length of a match.
inline constexpr int kLengthBase = 255 - kThreshold;
inline constexpr int kCharacters = kLengthBase + kLongestMatch + 1;
// Where the text begins in the ring. Everything before starts out as blanks.
inline constexpr int kRingStart = kRingSize - kLongestMatch;

inline constexpr int kPrecisionBits = 15;
inline constexpr uint32_t kQ1 = 1 << kPrecisionBits, kQ2 = 2 * kQ1, kQ3 = 3 * kQ1, kQ4 = 4 * kQ1;

constexpr int InRing(int position) { return position & (kRingSize - 1); }

// Falling cumulative counts: entry 0 is the total, and symbol s (from 1) lies between entries s and s - 1.
using Cumulative = std::span<const uint32_t>;

struct Interval {
  void Narrow(Cumulative table, int symbol) {
    const uint32_t range = high - low;
    high = low + range * table[symbol - 1] / table[0];
    low += range * table[symbol] / table[0];
  }
  // Doubles the interval after moving it down by `offset`.
  void Widen(uint32_t offset) {
    low = 2 * (low - offset);
    high = 2 * (high - offset);
  }

  uint32_t low = 0;
  uint32_t high = kQ4;
};

// Characters adapt and stay sorted by frequency; positions have a fixed model that favours near matches.
class Model {
 public:
  Model();

  Cumulative Characters() const { return sym_cum_; }
  Cumulative Positions() const { return position_cum_; }
  int SymbolOf(int character) const { return char_to_sym_[character]; }
  int CharacterOf(int symbol) const { return sym_to_char_[symbol]; }
  void Update(int symbol);

 private:
  std::array<int, kCharacters> char_to_sym_{};
  std::array<int, kCharacters + 1> sym_to_char_{};
  std::array<uint32_t, kCharacters + 1> sym_freq_{};
  std::array<uint32_t, kCharacters + 1> sym_cum_{};
  std::array<uint32_t, kRingSize + 1> position_cum_{};
};

}  // namespace lzari
