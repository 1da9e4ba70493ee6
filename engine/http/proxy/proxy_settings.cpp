#include "engine/http/proxy/proxy_settings.h"

#include "common/format.h"
#include "common/text.h"
#include "engine/core/log/engine_log.h"
#include "engine/http/proxy/stored_password.h"

#include <winhttp.h>

namespace {

std::wstring TakeText(wchar_t* text) {
  const UniqueGlobal owner{text};
  return text ? text : L"";
}

}  // namespace

bool IeProxySettings::operator==(const IeProxySettings& other) const {
  return auto_detect == other.auto_detect && EqualsNoCase(auto_config_url, other.auto_config_url) &&
         EqualsNoCase(proxy, other.proxy);
}

IeProxySettings P2SP_DetectIEProxySetting() {
  EngineLog().Info(L"[P2SP_DetectIEProxySetting] 开始检测...");
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const UniqueGlobal bypass_list{config.lpszProxyBypass};
  return {config.fAutoDetect != FALSE, TakeText(config.lpszAutoConfigUrl), TakeText(config.lpszProxy)};
}

std::optional<ProxyAddress> ParseIeProxy(std::wstring_view text) {
  const auto skip_past = [&](std::wstring_view key) {
    const size_t at = text.find(key);
    if (at != text.npos) text.remove_prefix(at + key.size());
    return at != text.npos;
  };
  const bool is_socks = !skip_past(L"http=") && skip_past(L"socks=");
  // Windows also accepts the address written as a URL.
  if (StartsWithNoCase(text, L"http://")) skip_past(L"://");

  const size_t colon = text.find(L':');
  const std::wstring_view host = text.substr(0, colon);
  // With one of these in it, the colon belongs to the entry of another protocol.
  if (colon == text.npos || host.empty() || host.find_first_of(L"=;") != host.npos) return std::nullopt;
  return ProxyAddress{is_socks ? ProxyType::IeSocks : ProxyType::IeHttp, std::wstring{host},
                      static_cast<uint16_t>(LeadingInt(text.substr(colon + 1)))};
}

std::optional<StoredProxy> ParseProxyRecord(std::wstring_view text) {
  enum Field { kHost, kPort, kUser, kPassword, kAuthType };
  const std::vector<std::wstring_view> fields = Split(text, L';');
  if (fields.size() <= kPort || fields[kHost].empty()) return std::nullopt;

  StoredProxy stored{.proxy = {.auth_type = ProxyAuthType::Basic,
                               .host = std::wstring{fields[kHost]},
                               .port = static_cast<uint16_t>(LeadingInt(fields[kPort]))},
                     .has_credentials = fields.size() > kPassword};
  if (stored.has_credentials) {
    stored.proxy.user = fields[kUser];
    stored.proxy.password = DecodeProxyPassword(fields[kPassword]).value_or(L"");
  }
  if (fields.size() > kAuthType && !fields[kAuthType].empty()) {
    const auto auth_type = static_cast<ProxyAuthType>(LeadingInt(fields[kAuthType]));
    // With any other value no request could be built, and so the proxy could never name a better scheme.
    if (auth_type >= ProxyAuthType::None && auth_type < ProxyAuthType::Unsupported) stored.proxy.auth_type = auth_type;
  }
  return stored;
}

std::wstring FormatProxyRecord(const ProxyRecord& proxy, bool with_auth_type) {
  return Format(with_auth_type ? L"%s;%d;%s;%s;%d" : L"%s;%d;%s;%s", proxy.host, proxy.port, proxy.user,
                EncodeProxyPassword(proxy.password), proxy.auth_type);
}

std::wstring CredentialName(std::wstring_view host, uint16_t port) { return Format(L"%s_%d", host, port); }
