// The datagrams of the uTP-style transport. Pure functions over bytes, for any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

inline constexpr uint32_t kUtpHeaderSize = 30;
inline constexpr uint32_t kUtpPacketSize = 1408;
inline constexpr uint32_t kUtpMaxPayload = kUtpPacketSize - kUtpHeaderSize;

enum class UtpPacketType : uint8_t { Data = 0, Fin = 1, State = 2, Rst = 3, Syn = 4 };

enum class UtpExtension : uint8_t { None = 0, SelectiveAck = 1, Features = 2, Identity = 3 };

struct UtpHeader {
  uint32_t checksum = 0;  // 0 asks the receiver not to check.
  UtpPacketType type = UtpPacketType::Data;
  UtpExtension first_extension = UtpExtension::None;
  uint16_t connection_id = 0;
  uint32_t timestamp_us = 0;
  uint32_t timestamp_difference_us = 0;
  uint32_t window = 0;
  uint16_t seq_nr = 0;
  uint16_t ack_nr = 0;
  uint16_t payload_length = 0;
};

// Who sends a SYN, and for which download.
struct UtpIdentity {
  std::array<uint8_t, 20> info_hash{};
  std::array<uint8_t, 20> peer_id{};
};

using UtpFeatures = std::array<uint8_t, 8>;

enum class UtpPacketFault { None, PayloadLength, Checksum, ExtensionCut, FeaturesLength, IdentityLength };

// A received datagram; the spans point into it. With a fault only the header counts.
struct UtpPacket {
  UtpHeader header;
  UtpPacketFault fault = UtpPacketFault::None;
  uint32_t fault_value = 0;  // The length that was refused, or the checksum that was expected.
  // Bit i stands for the packet ack_nr + 2 + i.
  std::optional<ByteSpan> selective_ack;
  std::optional<UtpFeatures> features;
  std::optional<UtpIdentity> identity;
  ByteSpan payload;
  size_t size = 0;
};

// Nothing for a datagram that is shorter than a header or of another version.
std::optional<UtpPacket> ParseUtpPacket(ByteSpan datagram);

// `extension` is the content of the header's first extension. Checksum and payload length are filled in.
Bytes BuildUtpPacket(const UtpHeader& header, ByteSpan extension, ByteSpan payload);
Bytes BuildUtpReset(uint16_t connection_id, uint16_t seq_nr, uint16_t ack_nr);

uint32_t UtpChecksum(ByteSpan bytes);
const char* UtpPacketTypeName(UtpPacketType type);
