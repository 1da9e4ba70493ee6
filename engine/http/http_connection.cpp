// The owner's side of a connection: setting it up, posting its request and asking how it went.
#include "engine/http/http_connection.h"

#include <algorithm>

#include "common/encoding.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/http_request.h"
#include "engine/http/proxy/proxy_authenticator.h"
#include "engine/http/proxy/proxy_socket_layer.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"

namespace {

constexpr uint32_t kConnectTimeoutAfterResetMs = 6000;

}  // namespace

void HttpConnection::TimeSpan::Finish() {
  if (!end) end = GetTickCount();
}

uint32_t HttpConnection::TimeSpan::Duration() const { return start ? end.value_or(GetTickCount()) - *start : 0; }

HttpConnection::HttpConnection() : authenticator_(std::make_unique<ProxyAuthenticator>()) {
  SetTimeout(ActivePolicy[Policy::HTTPTIMEOUT] * 1000, 0, 0);
}

HttpConnection::~HttpConnection() { Close(); }

bool HttpConnection::SetProxy(const ProxyRecord& proxy) {
  if (!proxy.IsUsed()) return true;
  if (IsOpen()) return false;
  setup_.proxy = proxy;
  return AddProxyLayer();
}

bool HttpConnection::AddProxyLayer() {
  const ProxyRecord& proxy = setup_.proxy;
  transfer_.proxy_keep_alive = proxy.kind == ProxyKind::Http &&
                               (proxy.auth_type == ProxyAuthType::Ntlm || proxy.auth_type == ProxyAuthType::Negotiate);
  layer_ = std::make_unique<ProxySocketLayer>();
  layer_->SetProxyAuth(proxy.kind == ProxyKind::Http ? ProxyLayerKind::Http : ProxyLayerKind::Socks5,
                       ToAnsi(proxy.host), proxy.port, ToAnsi(proxy.user), ToAnsi(proxy.password));
  return AddLayer(layer_.get());
}

void HttpConnection::SetTimeout(uint32_t connect_ms, uint32_t send_ms, uint32_t response_ms) {
  timeouts_.Set({connect_ms, send_ms, response_ms});
}

void HttpConnection::SetUserAgent(std::wstring_view user_agent) { setup_.user_agent = ToAnsi(user_agent); }
void HttpConnection::SetReferer(std::wstring_view referer) { setup_.referer = ToAnsi(referer); }

bool HttpConnection::Init(const std::wstring& url, uint64_t /*file_length*/, uint32_t task_id, uint32_t cid) {
  setup_.task_id = task_id;
  setup_.cid = cid;
  closing_ = false;
  const std::optional<std::string> decoded = DecodeUrl(ToAnsi(url));
  const std::optional<HttpUrl> target = decoded ? SplitUrl(*decoded) : std::nullopt;
  Update([&](Status& status) {
    status.url = url;
    status.target = target.value_or(HttpUrl{});
    status.request_sent = false;
  });
  if (!target) return FailForOwner(HttpCloseReason::BadUrl);

  SetState(HttpConnectionState::Initialised);
  return OpenSocket() || FailForOwner(HttpCloseReason::SocketFailed);
}

bool HttpConnection::OpenSocket() {
  if (!CAsyncNetwork::Instance().CreateSocket(this, 0, SOCK_STREAM)) return false;
  DisableLinger();
  SetBufferSize(SO_RCVBUF, SocketBufferSize());
  return true;
}

bool HttpConnection::AsyncConnect(uint32_t ip) {
  if (ip == INADDR_ANY || ip == INADDR_NONE) ip = GetIp();
  return CAsyncNetwork::Instance().PostConnect(this, NetworkAddress(ip, htons(GetPort()))) ||
         FailForOwner(HttpCloseReason::SocketFailed);
}

bool HttpConnection::AsyncConnectByName() {
  return CAsyncNetwork::Instance().PostConnectByName(this, FromAnsi(GetHost())) ||
         FailForOwner(HttpCloseReason::SocketFailed);
}

bool HttpConnection::StartRequest(uint64_t range_begin, uint64_t range_end, HttpBodyMode mode) {
  setup_.body_mode = mode;
  Update([&](Status& status) {
    status.range_begin = range_begin;
    status.range_end = range_end;
  });
  return PostRequest();
}

bool HttpConnection::Post(std::span<const NameValuePair> form) {
  BuildMultipartBody(form);
  if (!PostRequest()) return false;
  EngineLog().Info(L"[%d.%3d] %s begin post %d bytes", setup_.task_id, setup_.cid, GetHost(), setup_.form_body->size());
  return true;
}

void HttpConnection::BuildMultipartBody(std::span<const NameValuePair> form) {
  setup_.form_body = setup_.form_body.value_or("") + FormatMultipartForm(form);
}

bool HttpConnection::PostRequest() {
  std::optional<Bytes> request = BuildRequest();
  if (!request) return FailForOwner(HttpCloseReason::BuildRequestFailed);
  return CAsyncNetwork::Instance().PostSend(this, std::move(*request)) || FailForOwner(HttpCloseReason::SocketFailed);
}

std::optional<Bytes> HttpConnection::BuildRequest(std::string_view challenge) {
  const bool through_proxy = setup_.proxy.kind == ProxyKind::Http;
  std::string authorization;
  if (through_proxy && !AddProxyAuthorization(challenge, authorization)) return std::nullopt;

  const HttpUrl target = Read(&Status::target);
  return ToBytes(AsBytes(FormatRequest({.target = through_proxy ? target.whole : target.path,
                                        .host = target.host,
                                        .proxy_authorization = authorization,
                                        .user_agent = setup_.user_agent,
                                        .referer = setup_.referer,
                                        .range_begin = GetRangeBegin(),
                                        .range_end = GetRangeEnd(),
                                        .proxy_keep_alive = transfer_.proxy_keep_alive,
                                        .form_body = setup_.form_body})));
}

bool HttpConnection::AddProxyAuthorization(std::string_view challenge, std::string& line) {
  authenticator_->SetCredentials(setup_.proxy);
  switch (setup_.proxy.auth_type) {
    case ProxyAuthType::None:
      return true;
    case ProxyAuthType::Basic:
      return authenticator_->MakeBasic(line);
    case ProxyAuthType::Ntlm:
      return authenticator_->MakeNtlm(challenge, line);
    case ProxyAuthType::Negotiate:
      return authenticator_->MakeNegotiate(challenge, line);
    default:
      return false;
  }
}

bool HttpConnection::FailForOwner(HttpCloseReason reason) {
  CAsyncNetwork::Instance().Run([&] { Disconnect(reason); });
  return false;
}

void HttpConnection::Close() {
  if (!closing_.exchange(true)) CAsyncNetwork::Instance().CloseSocket(this);
}

void HttpConnection::Reset() {
  Close();
  layer_.reset();
  setup_ = {};
  transfer_ = {};
  consecutive_redirects_ = 0;
  paused_by_traffic_control_ = false;
  notify_event_ = nullptr;
  SetTimeout(kConnectTimeoutAfterResetMs, 0, 0);
  Update([](Status& status) { status = {}; });
}

std::string HttpConnection::GetRedirectUrl() const {
  const std::vector<std::string> locations = GetRedirectUrls();
  return locations.empty() ? std::string{} : locations.back();
}

std::optional<uint64_t> HttpConnection::GetContentLength() const {
  const auto header = Read(&Status::header);
  // The length of an encoded body says nothing about the file.
  if (!header->HasContentLength() || header->IsChunked() || header->IsGzipped()) return std::nullopt;
  return header->GetContentLength();
}

bool HttpConnection::HasHeaderValue(std::string_view name, std::string_view value_prefix) const {
  return Read(&Status::header)->HasValue(name, value_prefix);
}

std::string HttpConnection::GetHeaderValue(std::string_view name) const {
  std::string text;
  for (const NameValuePair& line : Read(&Status::header)->GetValues(name)) {
    text += Format("[%s___%s]", line.name, line.value);
  }
  return text;
}

bool HttpConnection::IsBodyComplete() const {
  const std::lock_guard lock{mutex_};
  const std::optional<uint64_t> length = status_.header->GetBodyLength();
  return length && status_.body_received >= *length;
}

Bytes HttpConnection::ReadBody(size_t count) {
  const std::lock_guard lock{mutex_};
  const auto end = status_.body.begin() + std::min(count, status_.body.size());
  Bytes taken{status_.body.begin(), end};
  status_.body.erase(status_.body.begin(), end);
  return taken;
}

void HttpConnection::LogList(std::wstring_view format, FormatArgs args) const {
  if (!EngineLog().Accepts(LogLevel::Info)) return;
  EngineLog().Info(L"[%d.%3d] %s(%s) %s", setup_.task_id, setup_.cid, status_.target.host, IpToString(status_.ip),
                   FormatList(format, args));
}
