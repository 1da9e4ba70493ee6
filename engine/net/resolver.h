// Name resolution that blocks no engine thread: the system's resolver first, then the deployment's DNS proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Runs once, on the lookup's own thread, possibly long after the engine has stopped: it must only hand the answer on.
// The addresses are in network order; none means that the name is unknown.
using DnsCallback = std::function<void(const std::string& host, std::span<const uint32_t> addresses, bool via_proxy)>;

// False, and no callback, when the name or the callback is empty or no thread can be started.
bool ResolveHostAsync(std::string host, DnsCallback callback);

// Blocks. Up to eight addresses in network order; none after any failure.
std::vector<uint32_t> DnsProxyQuery(const std::string& host);
