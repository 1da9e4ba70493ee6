#include "engine/net/socket_address.h"

#include "common/format.h"

sockaddr_in NetworkAddress(uint32_t ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ip;
  address.sin_port = port;
  return address;
}

sockaddr_in HostAddress(uint32_t ip, uint16_t port) { return NetworkAddress(htonl(ip), htons(port)); }

std::string DottedIp(uint32_t ip) {
  return Format("%u.%u.%u.%u", ip >> 24, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
}

std::optional<uint32_t> ParseDottedIp(const std::string& text) {
  // Windows XP reads an empty text as 0.0.0.0.
  const uint32_t ip = text.empty() ? INADDR_NONE : inet_addr(text.c_str());
  if (ip == INADDR_NONE) return std::nullopt;
  return ip;
}
