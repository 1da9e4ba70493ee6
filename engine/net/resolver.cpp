#include "engine/net/resolver.h"

#include <process.h>

#include <array>
#include <memory>
#include <tuple>

#include "common/unique_handle.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/util/ip_address.h"
#include "engine/net/dns_proxy_message.h"
#include "engine/net/socket_address.h"

namespace {

constexpr size_t kMaxAddresses = 32;
constexpr uint16_t kDnsProxyPort = 80;
constexpr DWORD kDnsProxyTimeoutMs = 10000;

struct DnsRequest {
  std::string host;
  DnsCallback callback;
};

bool SendAll(SOCKET connection, ByteSpan data) {
  while (!data.empty()) {
    const int sent = send(connection, AsText(data).data(), data.size(), 0);
    if (sent <= 0) return false;
    data = data.subspan(sent);
  }
  return true;
}

bool ReceiveAll(SOCKET connection, std::span<uint8_t> buffer) {
  while (!buffer.empty()) {
    const int received = recv(connection, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0);
    if (received <= 0) return false;
    buffer = buffer.subspan(received);
  }
  return true;
}

std::vector<uint32_t> AskSystem(const std::string& host) {
  if (const std::optional<uint32_t> dotted = ParseDottedIp(host)) return {*dotted};
  std::vector<uint32_t> addresses = AddressesOf(gethostbyname(host.c_str()));
  if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
  // That is how a hosts file blocks a name.
  if (addresses.size() == 1 && addresses.front() == htonl(INADDR_LOOPBACK)) addresses.clear();
  return addresses;
}

unsigned __stdcall DnsResolveThread(void* argument) {
  const std::unique_ptr<DnsRequest> request{static_cast<DnsRequest*>(argument)};
  std::vector<uint32_t> addresses = AskSystem(request->host);
  const bool via_proxy = addresses.empty();
  if (via_proxy) addresses = DnsProxyQuery(request->host);
  request->callback(request->host, addresses, via_proxy);
  return 0;
}

}  // namespace

bool ResolveHostAsync(std::string host, DnsCallback callback) {
  if (host.empty() || !callback) return false;
  auto request = std::make_unique<DnsRequest>(DnsRequest{std::move(host), std::move(callback)});
  const UniqueHandle thread{
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, DnsResolveThread, request.get(), 0, nullptr))};
  if (!thread) return false;
  std::ignore = request.release();
  return true;
}

std::vector<uint32_t> DnsProxyQuery(const std::string& host) {
  const UniqueSocket connection{socket(AF_INET, SOCK_STREAM, 0)};
  const sockaddr_in proxy = NetworkAddress(EngineSettings.dns_proxy_ip, htons(kDnsProxyPort));
  if (!connection || connect(connection.Get(), AsSockaddr(&proxy), sizeof(proxy)) != 0) return {};

  const linger no_linger{};
  setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kDnsProxyTimeoutMs),
             sizeof(kDnsProxyTimeoutMs));
  setsockopt(connection.Get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&no_linger), sizeof(no_linger));

  std::array<uint8_t, kDnsProxyReplySize> reply;
  if (!SendAll(connection.Get(), BuildDnsProxyRequest(host)) || !ReceiveAll(connection.Get(), reply)) return {};
  return ParseDnsProxyReply(reply);
}
