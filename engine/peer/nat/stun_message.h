// The messages of classic STUN (RFC 3489).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

inline constexpr uint16_t kStunPort = 3478;
inline constexpr uint16_t kStunBindingRequest = 0x0001;
// Flags of CHANGE-REQUEST.
inline constexpr uint32_t kStunChangeIp = 4;
inline constexpr uint32_t kStunChangePort = 2;

using StunTransactionId = std::array<uint8_t, 16>;

// In host order.
struct StunAddress {
  uint32_t ip = 0;
  uint16_t port = 0;

  bool IsSet() const { return ip != 0 && port != 0; }
  bool operator==(const StunAddress&) const = default;
};

struct StunError {
  uint8_t error_class = 0;
  uint8_t number = 0;
  std::string reason;
};

struct StunMessage {
  uint16_t type = 0;
  StunTransactionId id{};

  std::optional<StunAddress> mapped_address;
  std::optional<StunAddress> response_address;
  std::optional<uint32_t> change_request;
  std::optional<StunAddress> source_address;
  std::optional<StunAddress> changed_address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::array<uint8_t, 20>> message_integrity;
  std::optional<StunError> error;
  std::optional<std::vector<uint16_t>> unknown_attributes;
  std::optional<StunAddress> reflected_from;
  std::optional<StunAddress> xor_mapped_address;
  bool xor_only = false;
  std::optional<std::string> server_name;
  std::optional<StunAddress> secondary_address;
};

// With a password the message ends in a MESSAGE-INTEGRITY attribute, which holds a fixed text instead of a signature.
Bytes StunEncodeMessage(const StunMessage& message, std::string_view password = {});
std::optional<StunMessage> StunParseMessage(ByteSpan datagram);

// The port of "host:port"; kStunPort when the name has no usable one.
uint16_t StunParseHostPort(std::string_view name);
