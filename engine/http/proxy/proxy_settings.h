// Proxy settings as Internet Explorer and the engine's registry values hold them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/config/registry_key.h"
#include "engine/http/proxy/proxy_types.h"

struct IeProxySettings {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::wstring proxy;

  bool operator==(const IeProxySettings& other) const;
};

// Those of the current user; empty when they cannot be read.
IeProxySettings P2SP_DetectIEProxySetting();

struct ProxyAddress {
  ProxyType type;
  std::wstring host;
  uint16_t port;
};

// The proxy for HTTP in a text such as "proxy:80" or "http=a:80;https=b:443". One without a port does not count.
std::optional<ProxyAddress> ParseIeProxy(std::wstring_view text);

struct StoredProxy {
  ProxyRecord proxy;  // without a kind
  bool has_credentials = false;
};

// "host;port", "host;port;user;password" or "host;port;user;password;auth type", with the password encrypted.
std::optional<StoredProxy> ParseProxyRecord(std::wstring_view text);
std::wstring FormatProxyRecord(const ProxyRecord& proxy, bool with_auth_type);

// The name of the registry value with the credentials of a proxy that a script chose.
std::wstring CredentialName(std::wstring_view host, uint16_t port);
