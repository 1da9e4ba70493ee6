// The bytes exchanged with the DNS proxy. They are dressed as HTTP so that they pass where only the web does.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/bytes.h"

inline constexpr size_t kDnsProxyReplySize = 69;

Bytes BuildDnsProxyRequest(std::string_view host);
// The addresses in network order; none when the reply is short.
std::vector<uint32_t> ParseDnsProxyReply(ByteSpan reply);
