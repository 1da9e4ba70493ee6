// What a connection makes of the bytes it receives, on the network thread.
#include "engine/http/http_connection.h"

#include <algorithm>

#include "common/encoding.h"
#include "common/text.h"
#include "engine/core/log/track_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/http_status.h"
#include "engine/http/proxy/auth_challenge.h"
#include "engine/http/proxy/proxy_socket_layer.h"
#include "engine/http/proxy/stored_password.h"
#include "engine/net/bandwidth_limiter.h"

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kReportedHeaderBytes = 50;
constexpr uint32_t kRedirectLimit = 5;

bool HasUsableBody(int status) {
  return IsSuccessStatus(status) || status == kHttpNotModified || status == kHttpTemporaryRedirect;
}

// Some servers honour a range and answer 200 all the same.
bool IsPartial(const HttpResponseHeader& header) {
  const int status = header.GetStatusCode();
  return status == kHttpPartialContent || (status == kHttpOk && header.GetRangeFrom() != 0);
}

}  // namespace

void HttpConnection::OnData(ByteSpan data) {
  data = transfer_.challenge_body.Skip(data);
  if (status_.state == HttpConnectionState::RequestSent) data = OnHeader(data);
  if (status_.state == HttpConnectionState::ReceivingBody) OnBodyData(data);
}

// Gives what follows the header.
ByteSpan HttpConnection::OnHeader(ByteSpan data) {
  Bytes& buffer = transfer_.header_bytes;
  const size_t earlier = buffer.size();
  const ByteSpan part = data.first(std::min(data.size(), kHeaderLimit - earlier));
  buffer.insert(buffer.end(), part.begin(), part.end());

  HttpResponseHeader header;
  if (!header.Parse(buffer) || (!header.IsComplete() && buffer.size() == kHeaderLimit)) OnInvalidHeader();
  if (!header.IsComplete()) return {};
  const ByteSpan rest = data.subspan(header.GetHeaderLength() - earlier);
  buffer = {};

  const int status = header.GetStatusCode();
  ParseServerTags(header);
  Log(L"Receive Header Completed , %d bytes , status code:%d , Content-Length : %I64d", header.GetHeaderLength(),
      status, header.GetContentLength());

  if (HasUsableBody(status)) {
    OnAcceptedHeader(header);
  } else if (IsRedirectStatus(status)) {
    OnRedirectHeader(header);
  } else if (const std::optional<std::string> challenge = FindChallenge(header)) {
    ClearRequest(header, *challenge);
    transfer_.challenge_body.Skip(rest);
  } else if (status == kHttpProxyAuthRequired && setup_.proxy.kind == ProxyKind::Http) {
    Publish(header);
    Disconnect(HttpCloseReason::ProxyAuthFailed);
  } else {
    Publish(header);
    Disconnect(HttpCloseReason::StatusRefused, status);
  }
  return rest;
}

void HttpConnection::OnInvalidHeader() {
  const Bytes& buffer = transfer_.header_bytes;
  CTrackLog::Instance().AddEvent(setup_.task_id, "HTTP_INVALID_HEADER", "Cid(%u)-IP(%s)-size(%u)-hex:%s", setup_.cid,
                                 IpToString(status_.ip), buffer.size(), HexEncode(buffer, 2 * kReportedHeaderBytes));
  Disconnect(HttpCloseReason::BadHeader);
}

void HttpConnection::ParseServerTags(const HttpResponseHeader& header) {
  Update([&](Status& status) { status.tags = ServerTagsOf(header); });
}

void HttpConnection::Publish(const HttpResponseHeader& header) {
  Update([&](Status& status) {
    status.header = std::make_shared<HttpResponseHeader>(header);
    status.header_time.Finish();
    if (IsPartial(header) && header.HasContentLength() && header.HasRange()) {
      status.range_begin = header.GetRangeFrom();
      status.range_end = header.GetRangeTo();
    }
  });
}

void HttpConnection::OnAcceptedHeader(const HttpResponseHeader& header) {
  const int status = header.GetStatusCode();
  Publish(header);
  SetState(HttpConnectionState::ReceivingBody);
  TaskQueue::PostEvent2(setup_.task_id, HttpMsgHeader, setup_.cid, status);
  if (IsSuccessStatus(status)) consecutive_redirects_ = 0;
  if (status == kHttpOk && !IsPartial(header)) transfer_.bytes_to_skip = status_.range_begin;
  if (header.IsChunked() || header.IsGzipped()) return Disconnect(HttpCloseReason::EncodedBody);

  if (setup_.body_mode == HttpBodyMode::InMemory && IsSuccessStatus(status)) {
    const uint64_t expected = header.GetBodyLength().value_or(0);
    if (expected >= setup_.max_body_size) return Disconnect(HttpCloseReason::BodyTooLarge);
    Update([&](Status& published) { published.body.reserve(expected); });
  }
  Notify();
}

void HttpConnection::OnRedirectHeader(const HttpResponseHeader& header) {
  const int status = header.GetStatusCode();
  const std::string& location = header.GetLocation();
  Update([&](Status& published) { published.locations.push_back(location); });
  TaskQueue::PostEvent2(setup_.task_id, HttpMsgHeader, setup_.cid, status);

  const bool too_many = ++consecutive_redirects_ >= kRedirectLimit;
  if (!too_many && !location.empty() && setup_.follow_redirects) return OnRedirect(location);

  Publish(header);
  if (too_many) return Disconnect(HttpCloseReason::TooManyRedirects);
  if (location.empty()) return Disconnect(HttpCloseReason::NoLocation);
  TaskQueue::PostEvent2(setup_.task_id, HttpMsgHeader, setup_.cid, status);
  Disconnect(HttpCloseReason::StatusRefused, status);
}

void HttpConnection::OnRedirect(const std::string& location) {
  AsyncSocket::Close();
  layer_.reset();
  transfer_ = {};

  const std::optional<HttpUrl> target = SplitUrl(location);
  if (!target) return Disconnect(HttpCloseReason::BadUrl);
  Update([&](Status& status) {
    status.url = FromAnsi(location);
    status.target = *target;
    status.ip = 0;
    status.connected = false;
    status.request_sent = false;
  });
  if ((setup_.proxy.IsUsed() && !AddProxyLayer()) || !OpenSocket()) return Disconnect(HttpCloseReason::SocketFailed);

  std::optional<Bytes> request = BuildRequest();
  if (!request) return Disconnect(HttpCloseReason::BuildRequestFailed);
  transfer_.unsent = std::move(*request);
  ConnectToName();
}

// A line with the scheme's name alone is no challenge: that is how a proxy refuses.
std::optional<std::string> HttpConnection::FindChallenge(const HttpResponseHeader& header) const {
  const ProxyRecord& proxy = setup_.proxy;
  const bool is_ntlm = proxy.auth_type == ProxyAuthType::Ntlm;
  if (header.GetStatusCode() != kHttpProxyAuthRequired || proxy.kind != ProxyKind::Http) return std::nullopt;
  if (transfer_.challenge_received || (!is_ntlm && proxy.auth_type != ProxyAuthType::Negotiate)) return std::nullopt;

  const std::string_view scheme = is_ntlm ? kNtlmScheme : kNegotiateScheme;
  for (const NameValuePair& line : header.GetValues(kProxyAuthenticate)) {
    if (StartsWithNoCase(line.value, scheme) && !ChallengeText(line.value, scheme).empty()) return line.value;
  }
  return std::nullopt;
}

// Sends the request again, now with the answer to the challenge.
void HttpConnection::ClearRequest(const HttpResponseHeader& header, std::string_view challenge) {
  transfer_.challenge_received = true;
  transfer_.challenge_body = BodySkipper{header};
  transfer_.proxy_keep_alive = header.HasValue("Proxy-Connection", "Keep-Alive");
  std::optional<Bytes> request = BuildRequest(challenge);
  if (!request) return Disconnect(HttpCloseReason::BuildRequestFailed);
  transfer_.unsent = std::move(*request);
  SendPending();
}

void HttpConnection::OnBodyData(ByteSpan data) {
  if (data.empty()) return;
  LimiterAddDownload(data.size());

  // What a server sends beyond the length it announced is no part of the file.
  const uint64_t outstanding = status_.header->GetBodyLength().value_or(UINT64_MAX) - status_.body_received;
  data = data.first(std::min<uint64_t>(data.size(), outstanding));
  const size_t skipped = std::min<uint64_t>(data.size(), transfer_.bytes_to_skip - status_.body_skipped);
  const ByteSpan wanted = data.subspan(skipped);
  const uint64_t delivered = status_.body_received - status_.body_skipped;

  const bool in_memory = setup_.body_mode == HttpBodyMode::InMemory;
  if (in_memory && delivered + wanted.size() >= setup_.max_body_size) return Disconnect(HttpCloseReason::BodyTooLarge);
  Update([&](Status& status) {
    status.body_received += data.size();
    status.body_skipped += skipped;
    if (in_memory) status.body.insert(status.body.end(), wanted.begin(), wanted.end());
  });
  if (!in_memory && !wanted.empty()) {
    TaskQueue::PostMsg(setup_.task_id, HttpMsgData, setup_.cid, status_.range_begin + delivered, 0, wanted);
  }
}
