#pragma once

#include <cstdint>

// Why an HttpConnection gave up. Where it says so, the close parameter tells more.
enum class HttpCloseReason : uint32_t {
  None = 0,
  ProxyOther = 1,
  BadUrl = 20101,
  SocketFailed = 20102,
  ConnectTimeout = 20201,
  SendTimeout = 20203,
  HeaderTimeout = 20204,
  BodyTimeout = 20205,
  ReceiveError = 20301,    // socket error
  SendError = 20302,       // socket error
  ConnectFailed = 20303,   // socket error
  LookupFailed = 20304,    // socket error
  ClosedByServer = 20305,  // socket error, or 0 for a close before the end of the header
  BuildRequestFailed = 20401,
  BadHeader = 20501,
  StatusRefused = 20502,  // HTTP status
  TooManyRedirects = 20503,
  NoLocation = 20505,
  EncodedBody = 20506,
  BodyTooLarge = 20507,
  ProxyConnectFailed = 20601,  // socket error
  ProxyBadReply = 20602,
  ProxyAuthFailed = 20603,
};
