// IPv4 socket addresses without the casts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/win32.h"

// From an address and a port in network byte order.
sockaddr_in NetworkAddress(uint32_t ip, uint16_t port);
// From an address and a port in host byte order.
sockaddr_in HostAddress(uint32_t ip, uint16_t port);

// Both in host byte order.
inline uint32_t HostIp(const sockaddr_in& address) { return ntohl(address.sin_addr.s_addr); }
inline uint16_t HostPort(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The dotted form of an address in host byte order.
std::string DottedIp(uint32_t ip);
inline std::string DottedIp(const sockaddr_in& address) { return DottedIp(HostIp(address)); }

// The address, in network byte order, that a dotted text stands for.
std::optional<uint32_t> ParseDottedIp(const std::string& text);

inline const sockaddr* AsSockaddr(const sockaddr_in* address) { return reinterpret_cast<const sockaddr*>(address); }
inline sockaddr* AsSockaddr(sockaddr_in* address) { return reinterpret_cast<sockaddr*>(address); }
