// The engine's one lasting UDP port. Tracker and uTP traffic share it, so the NAT mapping that the first creates serves
// the second. The server's address may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/peer/nat/udp_socket.h"

inline constexpr uint16_t kTrackerPort = 80;

// Addresses and ports are in host order.
class UdpPortSocket final : public UdpSocket {
 public:
  static constexpr uint32_t kNoServer = 0xFFFFFFFF;

  // Opens `local_port` or, when that is taken, one of the next four.
  bool UdpListening(uint16_t server_port, uint16_t local_port);

  void SetServer(uint32_t ip, uint16_t port);
  uint32_t GetServerIp() const { return server_ip_; }
  uint16_t GetServerPort() const { return server_port_; }
  // Gives 0 while there is no server or no handle.
  int SendToServer(ByteSpan data);

 private:
  std::atomic<uint32_t> server_ip_ = kNoServer;
  std::atomic<uint16_t> server_port_ = kTrackerPort;
};
