// The status codes that the engine tells apart.
#pragma once

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpPartialContent = 206;
inline constexpr int kHttpMovedPermanently = 301;
inline constexpr int kHttpFound = 302;
inline constexpr int kHttpSeeOther = 303;
inline constexpr int kHttpNotModified = 304;
inline constexpr int kHttpTemporaryRedirect = 307;
inline constexpr int kHttpFirstError = 400;
inline constexpr int kHttpUnauthorized = 401;
inline constexpr int kHttpProxyAuthRequired = 407;
inline constexpr int kHttpRangeNotSatisfiable = 416;
inline constexpr int kHttpServerError = 500;
inline constexpr int kHttpBadGateway = 502;
inline constexpr int kHttpUnavailable = 503;

constexpr bool IsSuccessStatus(int status) { return status == kHttpOk || status == kHttpPartialContent; }
// Those that a connection follows.
constexpr bool IsRedirectStatus(int status) {
  return status == kHttpMovedPermanently || status == kHttpFound || status == kHttpSeeOther;
}
