#include "engine/peer/nat/stun_message.h"

#include <charconv>

namespace {

enum class Attribute : uint16_t {
  MappedAddress = 0x01,
  ResponseAddress = 0x02,
  ChangeRequest = 0x03,
  SourceAddress = 0x04,
  ChangedAddress = 0x05,
  Username = 0x06,
  Password = 0x07,
  MessageIntegrity = 0x08,
  ErrorCode = 0x09,
  UnknownAttributes = 0x0A,
  ReflectedFrom = 0x0B,
  XorMappedAddress = 0x20,
  XorOnly = 0x21,
  ServerName = 0x22,
  SecondaryAddress = 0x50,
  // From here on a receiver may skip what it does not know.
  FirstOptional = 0x8000,
};

constexpr uint8_t kFamilyIpv4 = 1;
constexpr size_t kAttributeHeaderSize = 4;
constexpr size_t kMaxTextSize = 255;
constexpr size_t kMaxErrorSize = 261;
constexpr size_t kMaxUnknownListSize = 17;
constexpr std::string_view kIntegrityText = "hmac-not-implemented";

void Put(ByteWriter& out, Attribute type, ByteSpan value) {
  out.U16Be(static_cast<uint16_t>(type)).U16Be(value.size()).Append(value);
}

void PutAddress(ByteWriter& out, Attribute type, const std::optional<StunAddress>& address) {
  if (address) Put(out, type, ByteWriter{}.U8(0).U8(kFamilyIpv4).U16Be(address->port).U32Be(address->ip).View());
}

void PutText(ByteWriter& out, Attribute type, const std::optional<std::string>& text) {
  if (text) Put(out, type, AsBytes(*text));
}

bool ReadAddress(ByteSpan value, std::optional<StunAddress>& field) {
  ByteReader in{value};
  const uint8_t family = in.Skip(1).U8();
  const uint16_t port = in.U16Be();
  field = StunAddress{in.U32Be(), port};
  return in.Ok() && in.Remaining() == 0 && family == kFamilyIpv4;
}

bool ReadText(ByteSpan value, std::optional<std::string>& field) {
  field = AsText(value);
  return value.size() <= kMaxTextSize && value.size() % 4 == 0;
}

bool ReadAttribute(Attribute type, ByteSpan value, StunMessage& message) {
  ByteReader in{value};
  switch (type) {
    case Attribute::MappedAddress:
      return ReadAddress(value, message.mapped_address);
    case Attribute::ResponseAddress:
      return ReadAddress(value, message.response_address);
    case Attribute::SourceAddress:
      return ReadAddress(value, message.source_address);
    case Attribute::ChangedAddress:
      return ReadAddress(value, message.changed_address);
    case Attribute::ReflectedFrom:
      return ReadAddress(value, message.reflected_from);
    case Attribute::XorMappedAddress:
      return ReadAddress(value, message.xor_mapped_address);
    case Attribute::SecondaryAddress:
      return ReadAddress(value, message.secondary_address);
    case Attribute::Username:
      return ReadText(value, message.username);
    case Attribute::Password:
      return ReadText(value, message.password);
    case Attribute::ServerName:
      return ReadText(value, message.server_name);
    case Attribute::ChangeRequest:
      message.change_request = in.U32Be();
      return in.Ok() && in.Remaining() == 0;
    case Attribute::MessageIntegrity:
      message.message_integrity = in.Array<20>();
      return in.Ok() && in.Remaining() == 0;
    case Attribute::ErrorCode:
      message.error = StunError{in.Skip(2).U8(), in.U8(), std::string{AsText(in.Rest())}};
      return in.Ok() && value.size() <= kMaxErrorSize;
    case Attribute::UnknownAttributes:
      message.unknown_attributes.emplace();
      while (in.Remaining() > 0) message.unknown_attributes->push_back(in.U16Be());
      return value.size() <= kMaxUnknownListSize && value.size() % 4 == 0;
    case Attribute::XorOnly:
      message.xor_only = true;
      return true;
    default:
      return type >= Attribute::FirstOptional;
  }
}

}  // namespace

Bytes StunEncodeMessage(const StunMessage& message, std::string_view password) {
  ByteWriter body;
  PutAddress(body, Attribute::MappedAddress, message.mapped_address);
  PutAddress(body, Attribute::ResponseAddress, message.response_address);
  if (message.change_request) Put(body, Attribute::ChangeRequest, ByteWriter{}.U32Be(*message.change_request).View());
  PutAddress(body, Attribute::SourceAddress, message.source_address);
  PutAddress(body, Attribute::ChangedAddress, message.changed_address);
  PutText(body, Attribute::Username, message.username);
  PutText(body, Attribute::Password, message.password);
  if (const auto& error = message.error) {
    ByteWriter value;
    value.Zeros(2).U8(error->error_class).U8(error->number).Append(error->reason);
    Put(body, Attribute::ErrorCode, value.View());
  }
  if (message.unknown_attributes) {
    ByteWriter value;
    for (const uint16_t type : *message.unknown_attributes) value.U16Be(type);
    Put(body, Attribute::UnknownAttributes, value.View());
  }
  PutAddress(body, Attribute::ReflectedFrom, message.reflected_from);
  PutAddress(body, Attribute::XorMappedAddress, message.xor_mapped_address);
  if (message.xor_only) Put(body, Attribute::XorOnly, {});
  PutText(body, Attribute::ServerName, message.server_name);
  PutAddress(body, Attribute::SecondaryAddress, message.secondary_address);
  if (!password.empty()) Put(body, Attribute::MessageIntegrity, AsBytes(kIntegrityText));

  return ByteWriter{}.U16Be(message.type).U16Be(body.Size()).Append(message.id).Append(body.View()).Take();
}

std::optional<StunMessage> StunParseMessage(ByteSpan datagram) {
  ByteReader in{datagram};
  StunMessage message;
  message.type = in.U16Be();
  const uint16_t length = in.U16Be();
  message.id = in.Array<16>();
  if (!in.Ok() || length != in.Remaining()) return std::nullopt;

  while (in.Remaining() >= kAttributeHeaderSize) {
    const Attribute type{in.U16Be()};
    const ByteSpan value = in.Take(in.U16Be());
    if (!in.Ok()) break;
    if (!ReadAttribute(type, value, message)) return std::nullopt;
  }
  return message;
}

uint16_t StunParseHostPort(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == name.npos) return kStunPort;
  const std::string_view digits = name.substr(colon + 1);
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc{} && end == digits.data() + digits.size() && port != 0 ? port : kStunPort;
}
