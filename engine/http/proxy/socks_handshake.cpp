#include "engine/http/proxy/socks_handshake.h"

namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks4ReplyVersion = 0;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks4NameFollows[] = {0, 0, 0, 1};
constexpr size_t kSocks4ReplySize = 8;

constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodPassword = 2;
constexpr uint8_t kPasswordVersion = 1;
constexpr uint8_t kSucceeded = 0;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIpv6 = 4;
constexpr size_t kLongestField = 255;

constexpr size_t kShortReplySize = 2;
// Up to the first byte of the address, which for a name is its length.
constexpr size_t kSocks5ReplyHeadSize = 5;
constexpr size_t kSocks5Ipv4ReplySize = 10;
constexpr size_t kSocks5Ipv6ReplySize = 22;
constexpr size_t kSocks5EmptyNameReplySize = 7;

void WriteField(ByteWriter& out, std::string_view text) { out.U8(static_cast<uint8_t>(text.size())).Append(text); }

}  // namespace

SocksStep SocksHandshake::Start() {
  if (request_.kind != ProxyLayerKind::Socks5) return SendSocks4Request();
  if (request_.user.empty()) return Send({kSocks5Version, 1, kMethodNone}, Awaiting::Method);
  return Send({kSocks5Version, 2, kMethodPassword, kMethodNone}, Awaiting::Method);
}

size_t SocksHandshake::Wanted() const { return ReplyLength() - reply_.size(); }

SocksStep SocksHandshake::Feed(ByteSpan data) {
  data = data.first(std::min(data.size(), Wanted()));
  reply_.insert(reply_.end(), data.begin(), data.end());
  if (awaiting_ == Awaiting::Socks5Reply) return OnSocks5Reply();
  if (Wanted() > 0) return {};

  switch (awaiting_) {
    case Awaiting::Socks4Reply:
      return OnSocks4Reply();
    case Awaiting::Method:
      return OnMethod();
    case Awaiting::AuthReply:
      return reply_[1] == kSucceeded ? SendSocks5Request() : Fail(ProxyLayerError::AuthRefused);
    default:
      return {};
  }
}

size_t SocksHandshake::ReplyLength() const {
  switch (awaiting_) {
    case Awaiting::Nothing:
      return 0;
    case Awaiting::Socks4Reply:
      return kSocks4ReplySize;
    case Awaiting::Method:
    case Awaiting::AuthReply:
      return kShortReplySize;
    case Awaiting::Socks5Reply:
      break;
  }
  if (reply_.size() < kSocks5ReplyHeadSize) return kSocks5ReplyHeadSize;
  if (reply_[3] == kAddressIpv4) return kSocks5Ipv4ReplySize;
  if (reply_[3] == kAddressIpv6) return kSocks5Ipv6ReplySize;
  return kSocks5EmptyNameReplySize + reply_[4];
}

SocksStep SocksHandshake::Send(Bytes message, Awaiting reply) {
  awaiting_ = reply;
  reply_.clear();
  return {.send = std::move(message)};
}

SocksStep SocksHandshake::Fail(ProxyLayerError error) {
  awaiting_ = Awaiting::Nothing;
  reply_.clear();
  return {.error = error};
}

SocksStep SocksHandshake::SendSocks4Request() {
  ByteWriter out;
  out.U8(kSocks4Version).U8(static_cast<uint8_t>(request_.command)).U16Be(request_.target.port);
  // The zero after the address ends an empty user id.
  if (TargetIsName()) {
    out.Append(kSocks4NameFollows).U8(0).Append(request_.target_name).U8(0);
  } else {
    out.Append(request_.target.ip).U8(0);
  }
  return Send(out.Take(), Awaiting::Socks4Reply);
}

SocksStep SocksHandshake::SendCredentials() {
  if (request_.user.empty()) return Fail(ProxyLayerError::AuthRequired);
  if (request_.user.size() > kLongestField || request_.password.size() > kLongestField) {
    return Fail(ProxyLayerError::AuthRefused);
  }
  ByteWriter out;
  out.U8(kPasswordVersion);
  WriteField(out, request_.user);
  WriteField(out, request_.password);
  return Send(out.Take(), Awaiting::AuthReply);
}

SocksStep SocksHandshake::SendSocks5Request() {
  ByteWriter out;
  out.U8(kSocks5Version).U8(static_cast<uint8_t>(request_.command)).U8(0);
  if (TargetIsName()) {
    if (request_.target_name.size() > kLongestField) return Fail(ProxyLayerError::BadReply);
    WriteField(out.U8(kAddressName), request_.target_name);
  } else {
    out.U8(kAddressIpv4).Append(request_.target.ip);
  }
  return Send(out.U16Be(request_.target.port).Take(), Awaiting::Socks5Reply);
}

SocksStep SocksHandshake::OnSocks4Reply() {
  ByteReader in{reply_};
  if (in.U8() != kSocks4ReplyVersion || in.U8() != kSocks4Granted) return Fail(ProxyLayerError::BadReply);
  const uint16_t port = in.U16Be();
  return OnGranted({in.Array<4>(), port});
}

SocksStep SocksHandshake::OnMethod() {
  if (reply_[0] != kSocks5Version) return Fail(ProxyLayerError::BadReply);
  if (reply_[1] == kMethodNone) return SendSocks5Request();
  return reply_[1] == kMethodPassword ? SendCredentials() : Fail(ProxyLayerError::MethodRefused);
}

SocksStep SocksHandshake::OnSocks5Reply() {
  if (reply_.size() < kSocks5ReplyHeadSize) return {};
  ByteReader in{reply_};
  if (in.U8() != kSocks5Version || in.U8() != kSucceeded) return Fail(ProxyLayerError::BadReply);
  if (Wanted() > 0) return {};

  SocksAddress address;
  if (in.Skip(1).U8() == kAddressIpv4) address.ip = in.Array<4>();
  address.port = in.Seek(reply_.size() - sizeof address.port).U16Be();
  return OnGranted(address);
}

// BIND is answered twice: when the proxy listens, and when somebody has connected to it.
SocksStep SocksHandshake::OnGranted(const SocksAddress& address) {
  reply_.clear();
  if (request_.command == SocksRequest::Command::Bind && !bound_) {
    bound_ = true;
    return {.bound = address};
  }
  awaiting_ = Awaiting::Nothing;
  return {.done = true};
}
