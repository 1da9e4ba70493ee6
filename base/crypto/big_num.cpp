#include "base/crypto/big_num.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

constexpr size_t kDigits = BigNum::kDigits;
constexpr size_t kDigitBits = 32;
constexpr BigNum kOne{{1}};

using Digits = std::span<const uint32_t>;
using Product = std::array<uint32_t, 2 * kDigits>;

// Division works in half digits, so that an estimate needs only a 32-bit division. Normalising adds one at the top.
constexpr size_t kHalfBits = 16;
constexpr uint32_t kHalfMax = 0xFFFF;
using Halves = std::array<uint16_t, 4 * kDigits + 1>;

size_t BitLength(Digits digits) {
  size_t count = digits.size();
  while (count > 0 && digits[count - 1] == 0) --count;
  return count == 0 ? 0 : (count - 1) * kDigitBits + std::bit_width(digits[count - 1]);
}

size_t UnitsFor(size_t bits, size_t unit_bits) { return (bits + unit_bits - 1) / unit_bits; }

// The 32 bits from `position` on. Everything outside the number is zero.
uint32_t BitsAt(const BigNum& number, int64_t position) {
  const auto digit = [&](int64_t index) -> uint64_t {
    return index >= 0 && index < int64_t{kDigits} ? number.digits[index] : 0;
  };
  const int64_t index = position >> 5;
  return static_cast<uint32_t>((digit(index + 1) << kDigitBits | digit(index)) >> (position & 31));
}

Product Multiply(const BigNum& a, const BigNum& b) {
  const size_t a_count = UnitsFor(BitLength(a.digits), kDigitBits);
  const size_t b_count = UnitsFor(BitLength(b.digits), kDigitBits);
  Product product{};
  for (size_t i = 0; i < a_count; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b_count; ++j) {
      carry += uint64_t{a.digits[i]} * b.digits[j] + product[i + j];
      product[i + j] = static_cast<uint32_t>(carry);
      carry >>= kDigitBits;
    }
    product[i + b_count] = static_cast<uint32_t>(carry);
  }
  return product;
}

Halves SplitAndShiftLeft(Digits digits, size_t shift) {
  Halves halves{};
  uint32_t carry = 0;
  for (size_t i = 0; i < 2 * digits.size(); ++i) {
    carry |= (digits[i / 2] >> (i % 2 * kHalfBits) & kHalfMax) << shift;
    halves[i] = static_cast<uint16_t>(carry);
    carry >>= kHalfBits;
  }
  halves[2 * digits.size()] = static_cast<uint16_t>(carry);
  return halves;
}

BigNum Join(const Halves& halves) {
  BigNum number;
  for (size_t i = 0; i < kDigits; ++i) number.digits[i] = uint32_t{halves[2 * i + 1]} << kHalfBits | halves[2 * i];
  return number;
}

// Subtracts `factor` times the divisor from a part of the same length; true when that went below zero.
bool SubtractMultiple(std::span<uint16_t> part, const Halves& divisor, uint32_t factor) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < part.size(); ++i) {
    const uint32_t amount = factor * divisor[i] + borrow;
    borrow = (amount >> kHalfBits) + (part[i] < (amount & kHalfMax));
    part[i] = static_cast<uint16_t>(part[i] - amount);
  }
  return borrow != 0;
}

// True when the sum came back up through zero.
bool AddBack(std::span<uint16_t> part, const Halves& divisor) {
  uint32_t carry = 0;
  for (size_t i = 0; i < part.size(); ++i) {
    carry += uint32_t{part[i]} + divisor[i];
    part[i] = static_cast<uint16_t>(carry);
    carry >>= kHalfBits;
  }
  return carry != 0;
}

struct Division {
  BigNum quotient;
  BigNum remainder;
};

// Schoolbook long division. With the divisor's top bit set, an estimate is never too small and at most 2 too large.
Division Divide(Digits dividend, const BigNum& divisor) {
  const size_t divisor_bits = BitLength(divisor.digits);
  const size_t width = UnitsFor(divisor_bits, kHalfBits);
  const size_t shift = width * kHalfBits - divisor_bits;
  const Halves normalised = SplitAndShiftLeft(divisor.digits, shift);
  Halves rest = SplitAndShiftLeft(dividend, shift);
  Halves quotient{};

  for (size_t top = UnitsFor(BitLength(dividend), kHalfBits); top >= width; --top) {
    const std::span part = std::span{rest}.subspan(top - width, width + 1);
    uint32_t estimate = std::min((uint32_t{rest[top]} << kHalfBits | rest[top - 1]) / normalised[width - 1], kHalfMax);
    for (bool negative = SubtractMultiple(part, normalised, estimate); negative; --estimate) {
      negative = !AddBack(part, normalised);
    }
    quotient[top - width] = static_cast<uint16_t>(estimate);
  }
  return {Join(quotient), Join(rest) >> shift};
}

}  // namespace

BigNum BigNum::FromBytes(ByteSpan bytes) {
  BigNum number;
  for (size_t i = 0; i < std::min(bytes.size(), sizeof(number.digits)); ++i) {
    number.digits[i / 4] |= uint32_t{bytes[bytes.size() - 1 - i]} << (i % 4 * 8);
  }
  return number;
}

bool BigNum::ToBytes(std::span<uint8_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) out[out.size() - 1 - i] = static_cast<uint8_t>(BitsAt(*this, i * 8));
  return UnitsFor(BitLength(digits), 8) <= out.size();
}

std::strong_ordering BigNum::operator<=>(const BigNum& other) const {
  return std::lexicographical_compare_three_way(digits.rbegin(), digits.rend(), other.digits.rbegin(),
                                                other.digits.rend());
}

BigNum operator+(const BigNum& a, const BigNum& b) {
  BigNum sum;
  uint64_t carry = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    carry += uint64_t{a.digits[i]} + b.digits[i];
    sum.digits[i] = static_cast<uint32_t>(carry);
    carry >>= kDigitBits;
  }
  return sum;
}

BigNum operator-(const BigNum& a, const BigNum& b) {
  BigNum difference;
  bool borrow = false;
  for (size_t i = 0; i < kDigits; ++i) {
    const uint64_t amount = uint64_t{b.digits[i]} + borrow;
    difference.digits[i] = static_cast<uint32_t>(a.digits[i] - amount);
    borrow = a.digits[i] < amount;
  }
  return difference;
}

BigNum operator*(const BigNum& a, const BigNum& b) {
  BigNum low;
  std::copy_n(Multiply(a, b).begin(), kDigits, low.digits.begin());
  return low;
}

BigNum operator<<(const BigNum& number, size_t bits) {
  BigNum shifted;
  for (size_t i = 0; i < kDigits; ++i) shifted.digits[i] = BitsAt(number, static_cast<int64_t>(i * kDigitBits) - bits);
  return shifted;
}

BigNum operator>>(const BigNum& number, size_t bits) {
  BigNum shifted;
  for (size_t i = 0; i < kDigits; ++i) shifted.digits[i] = BitsAt(number, static_cast<int64_t>(i * kDigitBits) + bits);
  return shifted;
}

BigNum operator/(const BigNum& dividend, const BigNum& divisor) { return Divide(dividend.digits, divisor).quotient; }

BigNum operator%(const BigNum& dividend, const BigNum& divisor) { return Divide(dividend.digits, divisor).remainder; }

BigNum ModSubtract(const BigNum& a, const BigNum& b, const BigNum& modulus) {
  const BigNum left = a % modulus;
  const BigNum right = b % modulus;
  return left >= right ? left - right : modulus - (right - left);
}

BigNum ModMultiply(const BigNum& a, const BigNum& b, const BigNum& modulus) {
  return Divide(Multiply(a, b), modulus).remainder;
}

BigNum ModPower(const BigNum& base, const BigNum& exponent, const BigNum& modulus) {
  std::array<BigNum, 4> powers{kOne % modulus, base % modulus};
  powers[2] = ModMultiply(powers[1], powers[1], modulus);
  powers[3] = ModMultiply(powers[2], powers[1], modulus);

  BigNum result = powers[0];
  for (size_t pair = UnitsFor(BitLength(exponent.digits), 2); pair-- > 0;) {
    result = ModMultiply(result, result, modulus);
    result = ModMultiply(result, result, modulus);
    if (const uint32_t bits = BitsAt(exponent, pair * 2) & 3) result = ModMultiply(result, powers[bits], modulus);
  }
  return result;
}

// Euclid's algorithm; each remainder equals its factor times `number`, modulo the modulus.
std::optional<BigNum> ModInverse(const BigNum& number, const BigNum& modulus) {
  BigNum remainder = modulus;
  BigNum next_remainder = number % modulus;
  BigNum factor;
  BigNum next_factor = kOne;
  while (!next_remainder.IsZero()) {
    const Division step = Divide(remainder.digits, next_remainder);
    remainder = std::exchange(next_remainder, step.remainder);
    factor = std::exchange(next_factor, ModSubtract(factor, ModMultiply(step.quotient, next_factor, modulus), modulus));
  }
  if (remainder != kOne) return std::nullopt;
  return factor;
}

BigNum Gcd(BigNum a, BigNum b) {
  while (!b.IsZero()) a = std::exchange(b, a % b);
  return a;
}
