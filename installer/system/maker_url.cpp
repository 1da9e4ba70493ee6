#include "installer/system/maker_url.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.h"
#include "deployment.h"

namespace {

std::optional<std::wstring> HostOf(std::wstring_view url) {
  if (!StartsWithNoCase(url, L"http://") && !StartsWithNoCase(url, L"https://")) return std::nullopt;
  url.remove_prefix(url.find(L"//") + 2);
  // WinINet does not always end the host at a "#" or "?", so only a slash is trusted to.
  const std::wstring authority = ToLower(url.substr(0, url.find(L'/')));
  const size_t colon = authority.find(L':');
  if (colon != authority.npos && authority.find_first_not_of(L"0123456789", colon + 1) != authority.npos) {
    return std::nullopt;
  }
  std::wstring host = authority.substr(0, colon);
  if (host.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789.-_") != host.npos) return std::nullopt;
  return host;
}

// The shell writes an address into the browser's command line, where these would begin further arguments.
bool EndsAnArgument(wchar_t c) { return c <= L' ' || c == L'"'; }

bool LiesUnder(const std::wstring& host, const wchar_t* domain) {
  return EndsWithNoCase(host, std::wstring{L"."} + domain);
}

}  // namespace

bool IsMakerUrl(std::wstring_view url) {
  if (std::ranges::any_of(url, EndsAnArgument)) return false;
  const auto host = HostOf(url);
  return host && (LiesUnder(*host, deployment::kPrimaryDomainW) || LiesUnder(*host, deployment::kSecondaryDomainW));
}

bool AreMakerUrls(std::wstring_view list) {
  bool any = false;
  for (const std::wstring_view entry : Split(list, L';')) {
    const std::wstring_view url = Trim(entry);
    if (url.empty()) continue;
    // After an "@" the library expects a Host header, with which a shared server would answer for another site.
    if (!IsMakerUrl(url) || url.find(L'@') != url.npos) return false;
    any = true;
  }
  return any;
}

bool AreMakerUrlsInAnsi(std::string_view list) {
  // The library looks for ";" and "@" byte by byte, so it finds them also as the second byte of a double-byte
  // character, which the wide text shows as something else. So each byte is judged as a character of its own.
  std::wstring bytes;
  for (const char byte : list) bytes += static_cast<wchar_t>(static_cast<unsigned char>(byte));
  return AreMakerUrls(bytes);
}
