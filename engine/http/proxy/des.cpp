#include "engine/http/proxy/des.h"

#include <bit>
#include <span>

#include "common/bytes.h"
#include "common/win32.h"

namespace {

constexpr int kRounds = 16;
constexpr int kBoxes = 8;

// The tables number bits from 1, starting at the most significant.
// clang-format off
constexpr std::array<uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kPermutedChoice1[] = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4};

constexpr uint8_t kPermutedChoice2[] = {
    14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8, 16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kRotations[kRounds] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kPermutationP[] = {
    16, 7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
     2, 8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25};

constexpr uint8_t kSBoxes[kBoxes][4][16] = {
    {{14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
     { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
     { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
     {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13}},
    {{15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
     { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
     { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
     {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9}},
    {{10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
     {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
     {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
     { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12}},
    {{ 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
     {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
     {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
     { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14}},
    {{ 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
     {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
     { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
     {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3}},
    {{12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
     {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
     { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
     { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13}},
    {{ 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
     {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
     { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
     { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12}},
    {{13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
     { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
     { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
     { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}}};
// clang-format on

constexpr auto kFinalPermutation = [] {
  std::array<uint8_t, 64> inverse{};
  for (uint8_t i = 0; i < 64; ++i) inverse[kInitialPermutation[i] - 1] = i + 1;
  return inverse;
}();

// What each value of each of a block's sixteen nibbles adds to the permuted block.
using NibbleTable = std::array<std::array<uint64_t, 16>, 16>;

uint64_t Permute(uint64_t input, int input_bits, std::span<const uint8_t> sources) {
  uint64_t output = 0;
  for (const uint8_t source : sources) output = output << 1 | (input >> (input_bits - source) & 1);
  return output;
}

NibbleTable MakeNibbleTable(std::span<const uint8_t> permutation) {
  NibbleTable table;
  for (int nibble = 0; nibble < 16; ++nibble) {
    for (uint64_t value = 0; value < 16; ++value) table[nibble][value] = Permute(value << 4 * nibble, 64, permutation);
  }
  return table;
}

uint64_t PermuteBlock(uint64_t block, const NibbleTable& table) {
  uint64_t output = 0;
  for (int nibble = 0; nibble < 16; ++nibble) output |= table[nibble][block >> 4 * nibble & 15];
  return output;
}

uint32_t RotateHalfKey(uint32_t half, int count) { return (half << count | half >> (28 - count)) & 0x0FFFFFFF; }

}  // namespace

struct DesTables {
  uint32_t boxes[kBoxes][64];  // the S-boxes followed by the permutation P
  NibbleTable initial;
  NibbleTable final;
  uint8_t round_keys[kRounds][kBoxes];  // six bits each
};

namespace {

uint32_t Feistel(const DesTables& tables, uint32_t half, int round) {
  uint32_t output = 0;
  for (int box = 0; box < kBoxes; ++box) {
    // The expansion E gives each box its own four bits and one neighbour on either side.
    const uint32_t expanded = std::rotl(half, 4 * box + 5) & 63;
    output |= tables.boxes[box][expanded ^ tables.round_keys[round][box]];
  }
  return output;
}

DesBlock Crypt(const DesTables& tables, const DesBlock& input, bool decrypt) {
  const uint64_t block = PermuteBlock(ByteReader{input}.U64Be(), tables.initial);
  auto left = static_cast<uint32_t>(block >> 32);
  auto right = static_cast<uint32_t>(block);
  for (int round = 0; round < kRounds; ++round) {
    left ^= Feistel(tables, right, decrypt ? kRounds - 1 - round : round);
    std::swap(left, right);
  }
  const uint64_t output = PermuteBlock(uint64_t{right} << 32 | left, tables.final);
  return ByteReader{ByteWriter{}.U64Be(output).View()}.Array<8>();
}

}  // namespace

UniqueDesTables DesInit() {
  UniqueDesTables tables{new DesTables{}};
  for (int box = 0; box < kBoxes; ++box) {
    for (int input = 0; input < 64; ++input) {
      const int row = (input >> 4 & 2) | (input & 1);
      const uint64_t output = kSBoxes[box][row][input >> 1 & 15];
      tables->boxes[box][input] = static_cast<uint32_t>(Permute(output << (28 - 4 * box), 32, kPermutationP));
    }
  }
  tables->initial = MakeNibbleTable(kInitialPermutation);
  tables->final = MakeNibbleTable(kFinalPermutation);
  return tables;
}

void DesDone(DesTables* tables) {
  SecureZeroMemory(tables->round_keys, sizeof tables->round_keys);
  delete tables;
}

void DesSetKey(DesTables& tables, const DesBlock& key) {
  const uint64_t chosen = Permute(ByteReader{key}.U64Be(), 64, kPermutedChoice1);
  auto left = static_cast<uint32_t>(chosen >> 28);
  auto right = static_cast<uint32_t>(chosen & 0x0FFFFFFF);
  for (int round = 0; round < kRounds; ++round) {
    left = RotateHalfKey(left, kRotations[round]);
    right = RotateHalfKey(right, kRotations[round]);
    const uint64_t round_key = Permute(uint64_t{left} << 28 | right, 56, kPermutedChoice2);
    for (int box = 0; box < kBoxes; ++box) tables.round_keys[round][box] = round_key >> (42 - 6 * box) & 63;
  }
}

DesBlock DesEncryptBlock(const DesTables& tables, const DesBlock& plain) { return Crypt(tables, plain, false); }
DesBlock DesDecryptBlock(const DesTables& tables, const DesBlock& cipher) { return Crypt(tables, cipher, true); }
