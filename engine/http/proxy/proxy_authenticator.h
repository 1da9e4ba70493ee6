// Makes the Proxy-Authorization line for Basic, NTLM and Negotiate. It belongs to one connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/win32.h"
#include "engine/http/proxy/auth_challenge.h"
#include "engine/http/proxy/proxy_types.h"

#define SECURITY_WIN32
#include <security.h>

class ProxyAuthenticator {
 public:
  ProxyAuthenticator() = default;
  ProxyAuthenticator(const ProxyAuthenticator&) = delete;
  ProxyAuthenticator& operator=(const ProxyAuthenticator&) = delete;
  ~ProxyAuthenticator() { FreeCredentials(); }

  // The user may be given as "domain\name".
  void SetCredentials(const ProxyRecord& proxy);
  // The security package that MakeNegotiate uses, and the word in its line.
  void SetScheme(std::string scheme) { scheme_ = std::move(scheme); }

  // Each appends a whole line. `challenge` is the proxy's Proxy-Authenticate value, or empty to open the handshake.
  bool MakeBasic(std::string& line) const;
  bool MakeNtlm(std::string_view challenge, std::string& line) const;
  bool MakeNegotiate(std::string_view challenge, std::string& line);

  void FreeCredentials();

 private:
  bool AcquireCredentials();
  // Gives the next token for the proxy. Without an input it opens the context; with one it must complete it.
  std::optional<Bytes> InitContext(std::optional<Bytes> input);

  std::string scheme_{kNegotiateScheme};
  std::string host_;
  std::string domain_;
  std::string user_;
  std::string password_;
  std::optional<CredHandle> credentials_;
  std::optional<CtxtHandle> context_;
};
