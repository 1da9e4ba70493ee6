// The text of a request, and the multipart/form-data body of an upload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/http/name_value_pair.h"

inline constexpr std::string_view kMultipartBoundary = "---------------------------7d83e2d7a141e";

struct HttpRequest {
  std::string_view target;  // the path, or for an HTTP proxy the whole URL
  std::string_view host;
  std::string_view proxy_authorization;  // a whole line, or nothing
  std::string_view user_agent;           // empty for the built-in one
  std::string_view referer;
  uint64_t range_begin = 0;
  uint64_t range_end = 0;
  bool proxy_keep_alive = false;
  std::optional<std::string_view> form_body;  // makes the request a POST
};

std::string FormatRequest(const HttpRequest& request);
std::string FormatMultipartForm(std::span<const NameValuePair> form);
