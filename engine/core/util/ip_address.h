// IPv4 addresses, always in network byte order. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct hostent;

// This host's own address: the first public one, else the first.
inline std::atomic<uint32_t> EngineLanIp;

// The addresses of a resolver's answer; none for null.
std::vector<uint32_t> AddressesOf(const hostent* host);
// What this host's own name resolves to.
std::vector<uint32_t> LocalAddresses();

// Fills EngineLanIp; false when the host has no address.
bool GetLocalIp();

bool IsPrivateIp(uint32_t address);

// Both give the dotted form; IpToText asks the socket library for it.
std::wstring IpToString(uint32_t address);
std::wstring IpToText(uint32_t address);

// Appends "-" and the address of each DNS server of the system; false when the system does not tell.
bool GetDnsServers(std::string& text);
