#include "engine/http/http_url.h"

#include <algorithm>
#include <array>

#include "common/format.h"
#include "common/text.h"
#include "common/win32.h"

#include <wininet.h>

namespace {

using UrlBuffer = std::array<char, INTERNET_MAX_URL_LENGTH>;

std::optional<std::string> Canonicalize(const std::string& url, DWORD flags) {
  UrlBuffer buffer{};
  DWORD size = buffer.size();
  if (!InternetCanonicalizeUrlA(url.c_str(), buffer.data(), &size, flags)) return std::nullopt;
  return std::string{FieldText(buffer)};
}

bool BreaksRequestLine(char c) { return static_cast<uint8_t>(c) <= ' ' || c == '\x7F'; }

// WinINet leaves some parts of a URL unescaped, and a decoded line break there would let a URL write header lines.
std::string EscapeForRequestLine(std::string_view text) {
  std::string escaped;
  for (const char c : text) escaped += BreaksRequestLine(c) ? Format("%%%02X", c) : std::string{c};
  return escaped;
}

}  // namespace

std::optional<std::string> DecodeUrl(const std::string& url) {
  const std::optional<std::string> canonical = Canonicalize(url, ICU_NO_ENCODE);
  if (!canonical) return std::nullopt;
  return Canonicalize(*canonical, ICU_NO_ENCODE | ICU_DECODE | ICU_BROWSER_MODE);
}

std::optional<HttpUrl> SplitUrl(const std::string& url) {
  UrlBuffer host{};
  UrlBuffer path{};
  UrlBuffer extra{};
  URL_COMPONENTSA parts{.dwStructSize = sizeof parts,
                        .lpszHostName = host.data(),
                        .dwHostNameLength = host.size(),
                        .lpszUrlPath = path.data(),
                        .dwUrlPathLength = path.size(),
                        .lpszExtraInfo = extra.data(),
                        .dwExtraInfoLength = extra.size()};
  if (!InternetCrackUrlA(url.c_str(), 0, ICU_DECODE, &parts)) return std::nullopt;
  const std::string_view name = FieldText(host);
  if (name.empty() || std::ranges::any_of(name, BreaksRequestLine)) return std::nullopt;

  std::string target = std::string{FieldText(path)}.append(FieldText(extra));
  if (!target.starts_with('/')) target.insert(0, 1, '/');
  const std::optional<std::string> encoded = Canonicalize(target, ICU_ENCODE_PERCENT);
  if (!encoded) return std::nullopt;
  return HttpUrl{std::string{name}, parts.nPort, EscapeForRequestLine(*encoded), EscapeForRequestLine(url)};
}
