// How the manager answers what its connections report.
#include "engine/http/http_mgr.h"

#include <algorithm>

#include "common/encoding.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/piece_size.h"
#include "engine/http/http_status.h"
#include "engine/http/proxy/auth_challenge.h"
#include "engine/http/proxy/proxy_mgr.h"

namespace {

// How many errors of one kind block an address.
constexpr uint32_t kFewErrors = 5;
constexpr uint32_t kManyErrors = 10;
constexpr uint32_t kNeverBlock = 65535;
constexpr uint32_t kProxyFailureLimit = 10;
// A server's own time-out for a connection that asks nothing is seconds long.
constexpr uint32_t kLeastIdleCloseMs = 1000;
// The codes under which idle kicks, and answers that give nothing and that no other rule covers, are counted against
// an address or, through a proxy, a URL.
constexpr auto kIdleError = static_cast<uint32_t>(HttpCloseReason::BodyTimeout);
constexpr auto kUselessAnswerError = static_cast<uint32_t>(HttpCloseReason::StatusRefused);

// The scheme in use comes first, unless it is Basic, which is the last resort.
ProxyAuthType ChooseScheme(ProxyAuthType current, const HttpConnection& connection) {
  using enum ProxyAuthType;
  if (current != Basic && current != Ntlm && current != Negotiate) return Basic;
  const bool offers_ntlm = connection.HasHeaderValue(kProxyAuthenticate, kNtlmScheme);
  if (current == Ntlm && offers_ntlm) return Ntlm;
  if (connection.HasHeaderValue(kProxyAuthenticate, kNegotiateScheme)) return Negotiate;
  if (offers_ntlm) return Ntlm;
  return connection.HasHeaderValue(kProxyAuthenticate, kBasicScheme) ? Basic : Unsupported;
}

}  // namespace

bool HttpMgr::HttpConnnect(uint32_t cid) {
  ConnectRecord* const record = FindConnect(cid);
  if (!record) {
    EngineLog().Info(L"[%d.%3d] 不能找到对应的连接任务", task_id_, cid);
    return false;
  }
  record->state = ConnectRecord::State::Idle;
  record->connect_ms = GetTickCount() - record->start_tick;
  NoteFirst(first_connect_ms_);
  EngineLog().Info(L"[%d.%3d] Http connect ok", task_id_, cid);
  CTrackLog::Instance().AddEvent(task_id_, "CIDCONNECTED", "ID(%u)-TYPE(http)-IP(%s)-ConnMs(%u)", cid,
                                 IpToString(record->ip), record->connect_ms);
  return true;
}

bool HttpMgr::RecvHttpHead(uint32_t cid, int status) {
  EngineLog().Info(L"[%d.%3d] Recv Http Head Msg ,httpcode= %u", task_id_, cid, status);
  HttpRecord* const record = FindHttp(cid);
  if (!record) return false;

  if (IsRedirectStatus(status)) {
    OnRedirect(*record);
    return true;
  }
  if (IsSuccessStatus(status)) {
    record->header_ms = GetTickCount() - record->start_tick;
    if (status == kHttpOk ? CheckResume(*record) : CheckFileLength(*record)) {
      NoteFirst(first_header_ms_);
      return true;
    }
  } else if (status == kHttpUnauthorized || status == kHttpProxyAuthRequired) {
    OnProxyFail(*record);
  } else {
    ProcHttpUnKnowncode(*record, status);
  }
  DeleteCid(cid);
  return false;
}

bool HttpMgr::AcceptLength(const HttpRecord& record) {
  const uint64_t length = record.connection->GetContentLength().value_or(0);
  SetFileLen(length);
  if (length == file_length_) return true;
  EngineLog().Error(L"[%d.%3d] file length mismatch, Ip = %s, expected %I64d, got %I64d", task_id_, record.cid,
                    IpToString(record.ip), file_length_, length);
  BlockSource(record);
  return false;
}

bool HttpMgr::CheckFileLength(const HttpRecord& record) {
  const bool was_unknown = file_length_ == 0;
  if (!AcceptLength(record)) return false;
  if (was_unknown) AdjustMaxConn(file_length_);
  return true;
}

bool HttpMgr::CheckResume(const HttpRecord& record) {
  if (!AcceptLength(record)) return false;
  if (record.begin == 0) return true;
  EngineLog().Info(L"[%d.%3d] HTTP服务器不支持断点续传，返回200", task_id_, record.cid);
  // When going down to one connection has not helped either, the file must be read from its start. The connection
  // skips what lies before its range.
  return std::exchange(max_connections_, 1) == 1 && active_.size() == 1;
}

void HttpMgr::OnRedirect(HttpRecord& record) {
  // The connection may be several redirects ahead of its messages.
  const std::vector<std::string> locations = record.connection->GetRedirectUrls();
  if (record.redirects_handled >= locations.size()) return;
  const std::wstring location = FromAnsi(locations[record.redirects_handled++]);
  hosts_.Redirect(record.ip, location);
  CTrackLog::Instance().AddEventW(task_id_, L"CIDREDIR", L"OLDIP(%s)-OLDURL(%s)-NEWURL(%s)", IpToString(record.ip),
                                  record.url, location);
}

void HttpMgr::OnProxyFail(const HttpRecord& record) {
  EngineLog().Error(L"[%d.%3d] proxy fail ", task_id_, record.cid);
}

void HttpMgr::ProcHttpUnKnowncode(const HttpRecord& record, int status) {
  EngineLog().Error(L"[%d.%3d] ProcHttpUnKnowncode, HttpCode = %u", task_id_, record.cid, status);
  BlockSource(record);
}

bool HttpMgr::OnNotifyHttpData(uint32_t cid, uint64_t /*offset*/, ByteSpan data, uint32_t now) {
  HttpRecord* const record = FindHttp(cid);
  if (!record) {
    EngineLog().Info(L"[%d.%3d] OnNotifyHttpData cid not find", task_id_, cid);
    return false;
  }
  if (record->connection->GetContentLength() != file_length_) return false;

  meter_.Add(data.size(), RateDirection::Received, now);
  record->meter.Add(data.size(), RateDirection::Received, now);
  record->bytes += data.size();
  record->last_data_tick = now;
  NoteFirst(first_data_ms_);
  hosts_.UpdateCidTraffic(record->ip, data.size());
  return true;
}

HttpFailure HttpMgr::ProcHttpFail(uint32_t cid, HttpCloseReason reason) {
  const HttpLink* const link = FindLink(cid);
  if (!link) return {};
  HttpFailure failure{.close_param = link->connection->GetCloseParam(), .ip = link->ip};

  using enum HttpCloseReason;
  // Servers close a connection that has asked them nothing after a time-out of their own, the spare one among them.
  // That is no fault of theirs; the spare is opened anew. Our request goes out only once the task has heard of the
  // connect, so a server that closes or resets as soon as it accepts wins that race, and unless that counts, its slots
  // refill on every refresh.
  if ((reason == ClosedByServer || reason == ReceiveError) && !link->connection->HasSentRequest()) {
    const uint32_t open_ms = link->connection->GetOpenMs();
    EngineLog().Info(L"[%d.%3d] HttpErrcode = %u Ip = %s, closed before the request after %u ms", task_id_, cid, reason,
                     IpToString(link->ip), open_ms);
    if (open_ms < kLeastIdleCloseMs) ProcEarlyClose(*link, reason);
    DeleteCid(cid);
    return failure;
  }
  switch (reason) {
    case ConnectTimeout:
      if (!proxy_mode_) CountAddressError(link->ip, static_cast<uint32_t>(HttpMgrError::ConnectTimeout), kNeverBlock);
      [[fallthrough]];
    case SocketFailed:
      Fail(HttpMgrError::ConnectionFailed, kSiteConnectFailed);
      EngineLog().Info(L"[%d.%3d] Fail Errcode = %u Ip = %s", task_id_, cid, error_, IpToString(link->ip));
      break;
    case ReceiveError:
    case SendError:
    case ConnectFailed:
      ProcSocketError(*link, failure.close_param);
      break;
    case BadHeader:
    case TooManyRedirects:
    case NoLocation:
    case EncodedBody:
      BlockSource(*link);
      EngineLog().Info(L"[%d.%3d] HttpErrcode = %u ip = %s，剔除此IP", task_id_, cid, reason, IpToString(link->ip));
      break;
    case StatusRefused:
      failure.http_status = failure.close_param;
      ProcHttpCode(*link, failure.http_status);
      break;
    case ProxyConnectFailed:
    case ProxyBadReply:
      ProcProxyFailure(*link);
      break;
    case ClosedByServer:
      // A hang-up after our request and before any header.
      if (link->connection->GetStatusCode() == 0) CountUselessAnswer(*link, static_cast<uint32_t>(reason));
      break;
    default:
      break;
  }
  DeleteCid(cid);
  return failure;
}

// A sound server may end a connection that asks nothing sooner than a second. When that is the spare, which waits only
// while the connections that fill every slot bring whole blocks from the same address, nothing is counted, but no
// spare is opened again for a batch's time. Any other early close gives nothing, as a hang-up after the request does:
// else a server that serves one connection could end every other at once, as often as slots refill.
void HttpMgr::ProcEarlyClose(const HttpLink& link, HttpCloseReason reason) {
  const bool is_spare = FindConnect(link.cid) && active_.size() >= max_connections_;
  const auto is_serving = [&](const auto& entry) {
    return entry.second.ip == link.ip && HasDeliveredABlock(entry.second);
  };
  if (proxy_mode_ || !is_spare || std::ranges::none_of(active_, is_serving)) {
    return CountUselessAnswer(link, static_cast<uint32_t>(reason));
  }
  spare_refused_tick_ = GetTickCount();
  EngineLog().Info(L"[%d.%3d] Ip = %s ended the spare, none for a while", task_id_, link.cid, IpToString(link.ip));
}

void HttpMgr::ProcSocketError(const HttpLink& link, int error) {
  if (error == WSAECONNABORTED || error == WSAECONNRESET || error == WSAECONNREFUSED) {
    CountAddressError(link.ip, error, kFewErrors);
    EngineLog().Info(L"[%d.%3d] HttpCode = %u Ip = %s,尝试5次后剔除此IP", task_id_, link.cid, error,
                     IpToString(link.ip));
  } else {
    CountAddressError(link.ip, error, error == WSAEHOSTUNREACH ? kNeverBlock : kManyErrors);
    EngineLog().Info(L"[%d.%3d] HttpCode = %u Ip = %s,尝试10次后剔除此IP", task_id_, link.cid, error,
                     IpToString(link.ip));
  }
}

void HttpMgr::ProcProxyFailure(const HttpLink& link) {
  if (++proxy_failures_ < kProxyFailureLimit) {
    Fail(HttpMgrError::ProxyFailed, kSiteProxyFailed);
  } else {
    Fail(HttpMgrError::NoUsableSource, kSiteProxyGivenUp);
  }
  batch_tick_ = GetTickCount();
  EngineLog().Info(L"[%d.%3d] Proxy Fail Errcode = %u Ip = %s", task_id_, link.cid, error_, IpToString(link.ip));
}

void HttpMgr::ProcHttpCode(const HttpLink& link, int status) {
  // A 1xx, 204, 300, 305 or 308, or a status that is not a number, gives nothing and blames nothing else.
  if (status < kHttpFirstError) return CountUselessAnswer(link, status);
  if (proxy_mode_) return ProcHttpCodeOfProxy(link, status);

  const std::wstring ip = IpToString(link.ip);
  if (status < kHttpServerError) {
    hosts_.BlockIpNow(link.ip);
    EngineLog().Info(L"[%d.%3d] Httpcode = %d Ip = %s,剔除此IP", task_id_, link.cid, status, ip);
  } else if (status == kHttpServerError) {
    CountAddressError(link.ip, status, kManyErrors);
    EngineLog().Info(L"[%d.%3d] HttpCode = %u Ip = %s,尝试10次后剔除此IP", task_id_, link.cid, status, ip);
  } else {
    // A busy server: the next connections are spaced out.
    batch_tick_ = GetTickCount();
    EngineLog().Info(L"[%d.%3d] Httpcode = %d Ip = %s 降低此IP的连接频率", task_id_, link.cid, status, ip);
  }
}

void HttpMgr::ProcHttpCodeOfProxy(const HttpLink& link, int status) {
  if (status == kHttpRangeNotSatisfiable || status == kHttpBadGateway) {
    hosts_.BlockUrl(link.url);
    EngineLog().Info(L"[%d.%3d] Httpcode = %d Url= %s ，剔除此URL", task_id_, link.cid, status, link.url);
    return;
  }
  const std::wstring ip = IpToString(link.ip);
  batch_tick_ = GetTickCount();
  if (status == kHttpUnavailable) {
    Fail(HttpMgrError::NoUsableSource, kSiteProxyUnavailable);
    EngineLog().Info(L"[%d.%3d] Httpcode = %d Ip = %s ,降低此IP的连接频率", task_id_, link.cid, status, ip);
  } else {
    EngineLog().Info(L"[%d.%3d] Httpcode = %d Ip = %s，降低此IP的连接频率", task_id_, link.cid, status, ip);
  }
}

// Through a proxy there is no address to block, so the URL is given up after as many answers as would cool an
// address down to its end.
void HttpMgr::BlockSource(const HttpLink& link) {
  if (proxy_mode_) return CountUrlError(link, kUselessAnswerError);
  hosts_.BlockIpNow(link.ip);
}

// Each answer cools the address down, as a 500 does, and the tenth blocks it: a broken mirror is soon left alone,
// while the slots of the other addresses refill at once.
void HttpMgr::CountUselessAnswer(const HttpLink& link, uint32_t code) {
  if (proxy_mode_) return CountUrlError(link, kUselessAnswerError);
  CountAddressError(link.ip, kUselessAnswerError, kManyErrors);
  EngineLog().Info(L"[%d.%3d] HttpCode = %u Ip = %s,尝试10次后剔除此IP", task_id_, link.cid, code, IpToString(link.ip));
}

void HttpMgr::CountUrlError(const HttpLink& link, uint32_t code) {
  if (++url_errors_[{link.url, code}] < kManyErrors) return;
  hosts_.BlockUrl(link.url);
  EngineLog().Info(L"[%d.%3d] HttpCode = %u Url= %s ，剔除此URL", task_id_, link.cid, code, link.url);
}

// A server whose answers end short of a block, whole or cut, closed or kept alive, is found only by the idle kick:
// the bytes of a block that is not whole are asked for again, so unless the kick counts, such a server keeps a
// download going for ever. An answer that is still coming may only be waiting out a stall of the network or our own
// traffic control, which is no fault of the server's. Nor is an answer that brought a block, such as a whole one to a
// shorter range than asked, or one that reached the end of the file: the download moves on.
void HttpMgr::ProcIdleHttp(const HttpRecord& record) {
  const HttpConnection& connection = *record.connection;
  const bool closed_in_good_order =
      connection.GetState() == HttpConnectionState::Closed && connection.GetCloseReason() == HttpCloseReason::None;
  if ((!closed_in_good_order && !connection.IsBodyComplete()) || HasDeliveredABlock(record)) return;
  if (proxy_mode_) return CountUrlError(record, kIdleError);
  CountAddressError(record.ip, kIdleError, kManyErrors);
  EngineLog().Info(L"[%d.%3d] HttpCode = %u Ip = %s,尝试10次后剔除此IP", task_id_, record.cid, kIdleError,
                   IpToString(record.ip));
}

// Ranges begin at a block, and the bytes of a block that is not whole are fetched again. The file's last block, which
// is shorter, ends at the file's end.
bool HttpMgr::HasDeliveredABlock(const HttpRecord& record) const {
  const uint64_t block = (record.begin + kSliceSize - 1) / kSliceSize * kSliceSize;
  const uint64_t block_end = file_length_ != 0 ? std::min(block + kSliceSize, file_length_) : block + kSliceSize;
  return block < block_end && record.begin + record.bytes >= block_end;
}

void HttpMgr::CountAddressError(uint32_t ip, uint32_t code, uint32_t threshold) {
  hosts_.SetErrorThreshold(code, threshold, ActivePolicy[Policy::IPBLKINT]);
  hosts_.BlockIp(ip, code);
}

std::optional<ProxyRecord> HttpMgr::ChangeAuthType(uint32_t cid) {
  const HttpLink* const link = FindLink(cid);
  if (!link) {
    EngineLog().Info(L"[%d.%3d] 不能找到此连接的信息", task_id_, cid);
    return std::nullopt;
  }
  const auto entry = proxies_.find(link->url);
  if (entry == proxies_.end()) {
    EngineLog().Info(L"[%d.%3d] 不能找到此CID的信息", task_id_, cid);
    return std::nullopt;
  }

  ProxyRecord proxy = entry->second;
  if (proxy.kind != ProxyKind::Http) return proxy;
  proxy.auth_type = ProcProxyAuth(*link, proxy);
  if (proxy.auth_type == link->auth_type || proxy.auth_type == ProxyAuthType::Unsupported) return proxy;

  EngineLog().Info(L"[%d.%3d] change Auth type = %d", task_id_, cid, proxy.auth_type);
  CProxyMgr::Instance().SetAuthType(proxy.host, proxy.port, proxy.auth_type);
  for (auto& [url, other] : proxies_) {
    if (other.host == proxy.host && other.port == proxy.port) other.auth_type = proxy.auth_type;
  }
  DeleteAll();
  return std::nullopt;
}

ProxyAuthType HttpMgr::ProcProxyAuth(const HttpLink& link, const ProxyRecord& proxy) const {
  CTrackLog& track = CTrackLog::Instance();
  const ProxyAuthType chosen = ChooseScheme(link.auth_type, *link.connection);
  if (chosen == ProxyAuthType::Unsupported) {
    track.AddEvent(task_id_, "PROXYAUTH", "Cid[%u] %s ", link.cid, link.connection->GetHeaderValue(kProxyAuthenticate));
  }
  if (chosen == link.auth_type) {
    track.AddEvent(task_id_, "PROXYAUTH", "Cid[%u] AuthType[%d] ProxyHost[%s:%d]", link.cid, chosen, proxy.host,
                   proxy.port);
  } else {
    track.AddEvent(task_id_, "PROXYAUTH", "Cid[%u] AuthType[%d:%d] ProxyHost[%s:%d]", link.cid, link.auth_type, chosen,
                   proxy.host, proxy.port);
  }
  return chosen;
}
