// IPv4 addresses, always in network byte order. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// This host's own address: the first public one, else the first.
inline std::atomic<uint32_t> EngineLanIp;

// Fills EngineLanIp; false when the host has no address.
bool GetLocalIp();

bool IsPrivateIp(uint32_t address);

// Both give the dotted form; IpToText asks the socket library for it.
std::wstring IpToString(uint32_t address);
std::wstring IpToText(uint32_t address);

// Appends "-" and the address of each DNS server of the system; false when the system does not tell.
bool GetDnsServers(std::string& text);
