// Takes a socket's connect through a proxy. For SOCKS the connect is reported once the handshake is over, and until
// then sends and receives would block. For an HTTP proxy there is no handshake: the request itself names the target.
//
// A failure reaches the owner as LayerNotice::Error with a ProxyLayerError, then as a failed connect or accept. Network
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/http/proxy/socks_handshake.h"
#include "engine/net/socket_layer.h"

class ProxySocketLayer final : public SocketLayer {
 public:
  // The parameter of ProxyLayerError::Bound.
  static sockaddr_in BoundAddress(int64_t parameter);

  void SetProxy(ProxyLayerKind kind, std::string host, uint16_t port) { SetProxyAuth(kind, host, port, {}, {}); }
  // Only SOCKS5 uses the credentials.
  void SetProxyAuth(ProxyLayerKind kind, std::string host, uint16_t port, std::string user, std::string password);

  bool Connect(const sockaddr_in& address) override;
  bool ConnectByName(const std::string& host, uint16_t port) override;
  // SOCKS BIND. The accepted connection is the listening socket's own; Accept can move it to another socket.
  bool Listen(int backlog) override;
  bool Accept(AsyncSocket& accepted, sockaddr_in* address) override;
  bool GetPeerName(sockaddr_in* address) override;
  int Receive(std::span<uint8_t> buffer, int flags) override;
  int Send(ByteSpan data, int flags) override;
  void Close() override;

  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;

 private:
  enum class Mode { PassThrough = 0, Connect = 1, Listen = 2 };

  bool ConnectToProxy(Mode mode);
  bool IsHandshaking() const;
  void ReadReplies();
  void Perform(const SocksStep& step);
  void ReportBound(SocksAddress address);
  void Finish();
  void Fail(ProxyLayerError code, int socket_error = WSAECONNABORTED);
  long EndHandshake();

  std::string proxy_host_;
  uint16_t proxy_port_ = 0;
  SocksRequest request_{.kind = ProxyLayerKind::None};
  Mode mode_ = Mode::PassThrough;
  std::optional<SocksHandshake> handshake_;
};
