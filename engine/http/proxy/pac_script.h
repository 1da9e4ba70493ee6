// Proxy auto-configuration scripts: where WPAD expects one, how it is run and what its answer means. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http/proxy/proxy_settings.h"

// For this computer's DNS domain.
std::wstring GetWpadUrl();
std::wstring GetWpadDomainUrl(std::wstring_view domain);

inline constexpr uint32_t kPacTimeoutMs = 5000;

// What the script's FindProxyForURL returns; nothing when the script fails or does not end in time. A script comes from
// the network, so it can create no objects.
std::optional<std::wstring> P2SP_FindProxyForURL(std::string_view script, std::wstring_view url, std::wstring_view host,
                                                 uint32_t timeout_ms = kPacTimeoutMs);

// The first PROXY entry or else, unless DIRECT is offered, the first SOCKS entry. Nothing means direct.
std::optional<ProxyAddress> ParsePacResult(std::wstring_view result);
