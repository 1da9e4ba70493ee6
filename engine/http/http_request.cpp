#include "engine/http/http_request.h"

#include "common/format.h"

namespace {

constexpr std::string_view kDefaultUserAgent = "Mozilla/4.0(compatible;MSIE 5.00;Windows 98)";
constexpr size_t kRequestReserve = 1024;
constexpr size_t kLineLimit = 4096;

// An overlong line is left out.
template <typename... Args>
void AppendLine(std::string& text, std::string_view format, const Args&... args) {
  const std::string line = Format(format, args...);
  if (line.size() < kLineLimit) text += line;
}

}  // namespace

std::string FormatRequest(const HttpRequest& request) {
  std::string text;
  text.reserve(kRequestReserve);
  AppendLine(text, "%s %s HTTP/1.1\r\n", request.form_body ? "POST" : "GET", request.target);
  text += request.proxy_authorization;
  text += "Accept: */*\r\n";
  AppendLine(text, "User-Agent: %s\r\n", request.user_agent.empty() ? kDefaultUserAgent : request.user_agent);
  AppendLine(text, "Host: %s\r\n", request.host);
  // The end is left open: a range may shrink or grow while it is being fetched, and its owner hangs up in time.
  if (request.range_begin != 0 && request.range_end != 0 && request.range_end != UINT64_MAX) {
    AppendLine(text, "Range: bytes=%I64d-\r\n", request.range_begin);
  }
  text += request.proxy_keep_alive ? "Proxy-Connection: keep-alive\r\n" : "Connection: Close\r\n";
  if (request.form_body) {
    AppendLine(text, "Content-Type: multipart/form-data; boundary=%s\r\n", kMultipartBoundary);
    AppendLine(text, "Content-Length: %d\r\n", request.form_body->size());
  }
  if (!request.referer.empty()) AppendLine(text, "Referer: %s\r\n", request.referer);
  text += "Cache-Control: no-cache\r\n\r\n";
  text += request.form_body.value_or("");
  return text;
}

std::string FormatMultipartForm(std::span<const NameValuePair> form) {
  std::string body;
  for (const NameValuePair& field : form) {
    body.append("--").append(kMultipartBoundary);
    AppendLine(body, "\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n", field.name);
    body.append(field.value).append("\r\n");
  }
  return body.append("--").append(kMultipartBoundary).append("--\r\n");
}
