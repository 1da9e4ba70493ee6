// Unsigned numbers for RSA: 1024 bits and a digit to spare. Nothing here allocates. A divisor or modulus must not be 0.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

struct BigNum {
  static constexpr size_t kDigits = 33;

  // Big-endian. What does not fit is dropped from the top, for which ToBytes answers false.
  static BigNum FromBytes(ByteSpan bytes);
  bool ToBytes(std::span<uint8_t> out) const;

  bool IsZero() const { return *this == BigNum{}; }
  bool operator==(const BigNum&) const = default;
  std::strong_ordering operator<=>(const BigNum& other) const;

  std::array<uint32_t, kDigits> digits{};  // The least significant first.
};

// These wrap around at 33 digits, as the built-in unsigned types do at their width.
BigNum operator+(const BigNum& a, const BigNum& b);
BigNum operator-(const BigNum& a, const BigNum& b);
BigNum operator*(const BigNum& a, const BigNum& b);
BigNum operator<<(const BigNum& number, size_t bits);
BigNum operator>>(const BigNum& number, size_t bits);

BigNum operator/(const BigNum& dividend, const BigNum& divisor);
BigNum operator%(const BigNum& dividend, const BigNum& divisor);

BigNum ModSubtract(const BigNum& a, const BigNum& b, const BigNum& modulus);
BigNum ModMultiply(const BigNum& a, const BigNum& b, const BigNum& modulus);
BigNum ModPower(const BigNum& base, const BigNum& exponent, const BigNum& modulus);
// Nothing when the two have a common factor.
std::optional<BigNum> ModInverse(const BigNum& number, const BigNum& modulus);
BigNum Gcd(BigNum a, BigNum b);
