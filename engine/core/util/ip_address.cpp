#include "engine/core/util/ip_address.h"

#include <bit>
#include <cstring>

#include "common/format.h"
#include "common/text.h"
#include "common/win32.h"

#include <iphlpapi.h>

namespace {

constexpr size_t kNetworkParamsSize = 1024;

std::array<uint8_t, 4> Octets(uint32_t address) { return std::bit_cast<std::array<uint8_t, 4>>(address); }

}  // namespace

std::vector<uint32_t> AddressesOf(const hostent* host) {
  std::vector<uint32_t> addresses;
  if (!host || !host->h_addr_list || host->h_length != sizeof(uint32_t)) return addresses;
  for (char** entry = host->h_addr_list; *entry; ++entry) {
    std::memcpy(&addresses.emplace_back(), *entry, sizeof(uint32_t));
  }
  return addresses;
}

std::vector<uint32_t> LocalAddresses() {
  char name[256] = {};
  return AddressesOf(gethostname(name, sizeof(name) - 1) == 0 ? gethostbyname(name) : nullptr);
}

bool GetLocalIp() {
  const std::vector<uint32_t> addresses = LocalAddresses();
  if (addresses.empty()) return false;
  const auto first_public = std::ranges::find_if_not(addresses, IsPrivateIp);
  EngineLanIp = first_public != addresses.end() ? *first_public : addresses.front();
  return true;
}

bool IsPrivateIp(uint32_t address) {
  const auto [a, b, c, d] = Octets(address);
  return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168);
}

std::wstring IpToString(uint32_t address) {
  const auto [a, b, c, d] = Octets(address);
  return Format(L"%u.%u.%u.%u", a, b, c, d);
}

std::wstring IpToText(uint32_t address) {
  // Before WSAStartup the socket library gives nothing.
  const char* text = inet_ntoa(std::bit_cast<in_addr>(address));
  return text ? Format(L"%s", text) : IpToString(address);
}

bool GetDnsServers(std::string& text) {
  // The list's further entries are stored behind the record.
  struct {
    FIXED_INFO info;
    uint8_t room[kNetworkParamsSize - sizeof(FIXED_INFO)];
  } params{};
  ULONG size = sizeof(params);
  if (GetNetworkParams(&params.info, &size) != ERROR_SUCCESS) return false;
  for (const IP_ADDR_STRING* server = &params.info.DnsServerList; server; server = server->Next) {
    text = Format("%s-%s", text, FieldText(server->IpAddress.String));
  }
  return true;
}
