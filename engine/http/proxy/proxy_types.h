// What the parts of the engine tell each other about a proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"

// Where the setting came from, and what it is.
enum class ProxyType : int32_t { None = 0, CustomHttp = 1, CustomSocks = 2, IeHttp = 3, IeSocks = 4, Pac = 5 };

// The protocol that a proxy speaks.
enum class ProxyKind : int32_t { None = 0, Http = 1, Socks = 2 };

enum class ProxyAuthType : int32_t { None = 0, Basic = 1, Ntlm = 2, Negotiate = 3, Unsupported = 4 };

// The proxy of one URL; as constructed, none.
struct ProxyRecord {
  ProxyKind kind = ProxyKind::None;
  ProxyAuthType auth_type = ProxyAuthType::None;
  std::wstring host;
  uint16_t port = 0;
  std::wstring user;
  std::wstring password;

  bool IsUsed() const { return kind != ProxyKind::None; }
};

// The data of HttpMsgProxyAuth.
struct ProxyCredential {
  ProxyType proxy_type;
  ProxyAuthType auth_type;
  wchar_t host[2048];
  wchar_t user[50];
  wchar_t password[50];
  int32_t port;
  int32_t cancelled;
  int32_t remember;
};
static_assert(sizeof(ProxyCredential) == 4316);

ProxyKind KindOf(ProxyType type);

// Texts that are too long for their fields are cut.
ProxyCredential MakeProxyCredential(ProxyType type, const ProxyRecord& proxy);
ProxyRecord ProxyOf(const ProxyCredential& credential);

bool PostProxyCredential(const ProxyCredential& credential);
std::optional<ProxyCredential> ReadProxyCredential(ByteSpan message_data);
