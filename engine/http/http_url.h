// Takes a URL apart for a request. Texts are in the ANSI code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HttpUrl {
  std::string host;
  uint16_t port = 0;
  // With the query. This and `whole` are fit for a request line: they hold no blank and no control character.
  std::string path;
  std::string whole;
};

// The canonical form, with percent escapes resolved.
std::optional<std::string> DecodeUrl(const std::string& url);
// Nothing for a relative URL.
std::optional<HttpUrl> SplitUrl(const std::string& url);
