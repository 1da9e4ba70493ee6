#include "engine/net/dns_proxy_message.h"

namespace {

constexpr uint16_t kRequestMagic = 0x2324;
constexpr std::string_view kRequestText = "GET /index.html HTTP/1.0\r\nHost: ";
constexpr size_t kAddressesOffset = 37;
constexpr size_t kMaxAddresses = 8;

}  // namespace

Bytes BuildDnsProxyRequest(std::string_view host) {
  ByteWriter out;
  out.U16Le(kRequestMagic).U16Le(0).U32Le(0).U32Le(kRequestText.size() + host.size() + 1);
  return out.Append(kRequestText).Append(host).U8(0).Take();
}

std::vector<uint32_t> ParseDnsProxyReply(ByteSpan reply) {
  std::vector<uint32_t> addresses;
  if (reply.size() < kDnsProxyReplySize) return addresses;
  ByteReader in{reply.subspan(kAddressesOffset)};
  while (addresses.size() < kMaxAddresses) {
    // On this little-endian machine such a read leaves the bytes in network order.
    const uint32_t address = in.U32Le();
    if (address == 0) break;
    addresses.push_back(address);
  }
  return addresses;
}
