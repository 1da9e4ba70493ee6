#include "installer/system/maker_url.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "deployment.h"

namespace {

std::optional<std::wstring> HostOf(std::wstring_view url) {
  if (!StartsWithNoCase(url, L"http://") && !StartsWithNoCase(url, L"https://")) return std::nullopt;
  url.remove_prefix(url.find(L"//") + 2);
  const std::wstring authority = ToLower(url.substr(0, url.find_first_of(L"/?#")));
  const size_t colon = authority.find(L':');
  if (colon != authority.npos && authority.find_first_not_of(L"0123456789", colon + 1) != authority.npos) {
    return std::nullopt;
  }
  std::wstring host = authority.substr(0, colon);
  if (host.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789.-_") != host.npos) return std::nullopt;
  return host;
}

bool LiesUnder(const std::wstring& host, const wchar_t* domain) {
  return EndsWithNoCase(host, std::wstring{L"."} + domain);
}

}  // namespace

bool IsMakerUrl(std::wstring_view url) {
  const auto host = HostOf(url);
  return host && (LiesUnder(*host, deployment::kPrimaryDomainW) || LiesUnder(*host, deployment::kSecondaryDomainW));
}

bool AreMakerUrls(std::wstring_view list) {
  bool any = false;
  for (const std::wstring_view entry : Split(list, L';')) {
    const std::wstring_view url = Trim(entry);
    if (url.empty()) continue;
    if (!IsMakerUrl(url)) return false;
    any = true;
  }
  return any;
}
