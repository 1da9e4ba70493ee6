// The client's side of a SOCKS4, SOCKS4a or SOCKS5 handshake (RFC 1928, RFC 1929), without any I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"

enum class ProxyLayerKind { None = 0, Socks4 = 1, Socks4a = 2, Socks5 = 3, Http = 4 };

enum class ProxyLayerError {
  ConnectFailed = 1,
  BadReply = 2,
  AuthFailed = 3,
  MethodRefused = 4,
  AuthRefused = 5,
  AuthRequired = 6,
  NameNotSupported = 7,
  Bound = 8,  // no failure: it tells a listening socket the address that the proxy bound for it
};

struct SocksAddress {
  std::array<uint8_t, 4> ip{};  // all zero when it is not known
  uint16_t port = 0;            // host order

  bool HasIp() const { return ip != decltype(ip){}; }
};

struct SocksRequest {
  enum class Command : uint8_t { Connect = 1, Bind = 2 };

  ProxyLayerKind kind = ProxyLayerKind::Socks5;
  Command command = Command::Connect;
  SocksAddress target;
  std::string target_name;  // used when the target has no address
  std::string user;         // SOCKS5 only; empty for no authentication
  std::string password;
};

// What the caller must do next. With nothing set, it goes on reading.
struct SocksStep {
  Bytes send;
  std::optional<SocksAddress> bound;
  std::optional<ProxyLayerError> error;
  bool done = false;
};

class SocksHandshake {
 public:
  explicit SocksHandshake(SocksRequest request) : request_(std::move(request)) {}

  SocksStep Start();
  // How many bytes may be read next. More could already belong to the tunnelled stream. 0 after the end.
  size_t Wanted() const;
  // Takes at most Wanted() bytes.
  SocksStep Feed(ByteSpan data);

 private:
  enum class Awaiting { Nothing, Socks4Reply, Method, AuthReply, Socks5Reply };

  SocksStep Send(Bytes message, Awaiting reply);
  SocksStep Fail(ProxyLayerError error);
  SocksStep SendSocks4Request();
  SocksStep SendCredentials();
  SocksStep SendSocks5Request();
  SocksStep OnSocks4Reply();
  SocksStep OnMethod();
  SocksStep OnSocks5Reply();
  SocksStep OnGranted(const SocksAddress& address);
  size_t ReplyLength() const;
  bool TargetIsName() const { return !request_.target.HasIp() && !request_.target_name.empty(); }

  SocksRequest request_;
  Awaiting awaiting_ = Awaiting::Nothing;
  Bytes reply_;
  bool bound_ = false;
};
