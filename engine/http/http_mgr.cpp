// The manager's life cycle, its quotas, and the opening and deleting of connections.
#include "engine/http/http_mgr.h"

#include <algorithm>
#include <new>

#include "common/encoding.h"
#include "common/text.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/cid_allocator.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/net/bandwidth_limiter.h"

namespace {

constexpr uint32_t kRedirectLookups = 3;
constexpr uint32_t kLookupDelaySeconds = 3;
constexpr uint32_t kConnectionsForSmallFile = 6;
constexpr uint32_t kConnectTimeoutStepMs = 3500;
constexpr uint32_t kConnectTimeoutSteps = 7;

constexpr uint32_t kRateSeconds = 10;
constexpr uint32_t kLowSpeedLimit = 65535;
constexpr uint32_t kSlowRate = 30 * 1024;
constexpr uint32_t kSlowGap = 15 * 1024;

uint32_t PolicyValue(Policy policy) { return ActivePolicy[policy]; }

template <typename Map>
auto* FindIn(Map& map, uint32_t cid) {
  const auto entry = map.find(cid);
  return entry != map.end() ? &entry->second : nullptr;
}

}  // namespace

std::wstring GetHostFromUrl(std::wstring_view url) {
  constexpr std::wstring_view kScheme = L"http://";
  if (url.size() <= kScheme.size() + 1 || !StartsWithNoCase(url, kScheme)) return std::wstring{url};
  return std::wstring{url.substr(0, url.find(L'/', kScheme.size() + 1)).substr(kScheme.size())};
}

HttpMgr::HttpMgr(uint32_t now) : start_tick_(now), hosts_(now), meter_(now) {
  hosts_.SetRateLimits(PolicyValue(Policy::IPEVENINT), PolicyValue(Policy::IPCNTPSEC));
}

HttpMgr::~HttpMgr() {
  delete_observer_ = nullptr;
  DeleteAll();
}

void HttpMgr::Init(uint32_t task_id) {
  task_id_ = task_id;
  initialised_ = true;
}

HttpMgrError HttpMgr::Uninit() {
  if (!initialised_) return Fail(HttpMgrError::NotInitialised, kSiteUninit);
  DeleteAll();
  proxies_.clear();
  url_errors_.clear();
  initialised_ = false;
  mode_ = HttpMgrMode::Stopped;
  return HttpMgrError::None;
}

HttpMgrError HttpMgr::Start(const std::wstring& urls, uint32_t connection_limit, bool ordered, uint64_t file_length) {
  if (!initialised_) return Fail(HttpMgrError::NotInitialised, kSiteStart);
  start_tick_ = GetTickCount();
  max_connections_ = connection_limit;
  file_length_ = file_length;
  AdjustMaxConn(file_length);
  DetectProxies(urls);
  mode_ = HttpMgrMode::Running;

  if (!hosts_.AddUrlList(urls, max_connections_, ordered, task_id_)) {
    EngineLog().Error(L"[%d.] AddUrlList fail: %s", task_id_, urls);
    return Fail(HttpMgrError::UrlListRefused, kSiteUrlList);
  }
  has_backup_host_ = hosts_.HasBackupHost();
  hosts_.SetReparse(kRedirectLookups, kLookupDelaySeconds);
  if (!proxy_mode_) return HttpMgrError::None;

  for (uint32_t quota = GetConnectQuota(); quota > 0; --quota) {
    uint32_t cid = 0;
    if (const HttpMgrError error = OpenConnection(cid); error != HttpMgrError::None) {
      CTrackLog::Instance().AddEvent(task_id_, "CIDCONNERR", "ERR(%u)-Cid(%u)", error, cid);
      return error;
    }
    CTrackLog::Instance().AddEvent(task_id_, "CIDCONN", "ID(%u)-TYPE(http)-IP(0)-PORT(0)", cid);
  }
  return HttpMgrError::None;
}

HttpMgrError HttpMgr::Pause() { return Halt(HttpMgrMode::Paused); }
HttpMgrError HttpMgr::Stop() { return Halt(HttpMgrMode::Stopped); }

HttpMgrError HttpMgr::Halt(HttpMgrMode mode) {
  if (!initialised_) return Fail(HttpMgrError::NotInitialised, kSiteHalt);
  DeleteAll();
  mode_ = mode;
  return HttpMgrError::None;
}

HttpMgrError HttpMgr::Fail(HttpMgrError error, Site site) {
  error_site_ = site;
  return error_ = error;
}

void HttpMgr::SetFileLen(uint64_t length) {
  if (file_length_ == 0) file_length_ = length;
}

void HttpMgr::AdjustMaxConn(uint64_t file_length) {
  max_connections_ = std::min(max_connections_, PolicyValue(Policy::MAXHTTPCONN));
  if (file_length == 0) return;
  if (file_length < PolicyValue(Policy::SINGLESIZE)) {
    max_connections_ = 1;
  } else if (file_length < PolicyValue(Policy::FIVESIZE)) {
    max_connections_ = std::min(max_connections_, kConnectionsForSmallFile);
  }
}

void HttpMgr::DetectProxies(const std::wstring& urls) {
  DeleteAll();
  for (const std::wstring_view url : Split(urls, L';')) {
    if (!url.empty()) DetectProxy(std::wstring{url});
  }
}

void HttpMgr::DetectProxy(const std::wstring& url) {
  ProxyRecord& proxy = proxies_[url];
  proxy = CProxyMgr::Instance().GetProxyAddrW(url, GetHostFromUrl(url)).value_or(ProxyRecord{});
  // The proxy resolves the names, so there is no answer to wait for.
  if (proxy.IsUsed()) proxy_mode_ = name_answered_ = true;
  CTrackLog::Instance().AddEventW(task_id_, L"DETECTPXY", L"%s->%s:%d-PType(%u)-AType(%u)", url, proxy.host, proxy.port,
                                  proxy.kind, proxy.auth_type);
}

HttpMgrError HttpMgr::AddIplist(std::string_view host, std::span<const uint32_t> addresses) {
  if (proxy_mode_) return HttpMgrError::None;
  name_answered_ = true;
  NoteFirst(first_dns_ms_);
  if (!hosts_.AddIplist(FromAnsi(host), addresses)) return Fail(HttpMgrError::NameAnswerRefused, kSiteNameAnswer);
  return HttpMgrError::None;
}

void HttpMgr::NoteFirst(int32_t& milliseconds) const {
  if (milliseconds < 0) milliseconds = GetTickCount() - start_tick_;
}

uint32_t HttpMgr::GetConnectQuota(uint32_t now) {
  if (!GrantsQuotas()) return 0;
  const uint32_t open = pending_.size() + active_.size();
  const bool at_limit = open >= max_connections_;
  if (at_limit && (max_connections_ == 1 || pending_.size() > 1)) return 0;
  const uint32_t batch_ms = PolicyValue(Policy::TASKBLKINT) * 1000;
  if (at_limit && spare_refused_tick_ && now - *spare_refused_tick_ < batch_ms) return 0;

  if (batch_tick_) {
    if (now - *batch_tick_ < batch_ms) return 0;
    batch_tick_ = now;
    if (at_limit) return 1;
  }
  // At the limit one spare connection stands by, to replace the slowest.
  return at_limit ? 1 - pending_.size() : std::min(PolicyValue(Policy::MAXCONNMSG), max_connections_ - open);
}

uint32_t HttpMgr::GetStartQuota() const {
  if (!GrantsQuotas() || active_.size() >= max_connections_) return 0;
  if (file_length_ == 0) return active_.empty() ? 1 : 0;
  return std::min<uint32_t>(PolicyValue(Policy::MAXCONNMSG), max_connections_ - active_.size());
}

HttpMgrError HttpMgr::OpenConnection(uint32_t& cid) try {
  ConnectRecord record;
  record.connection.reset(new (std::nothrow) HttpConnection);
  if (!record.connection) {
    EngineLog().Error(L"TaskID = %u ErrorCode =  %d,内存不足", task_id_, HttpMgrError::OutOfMemory);
    return Fail(HttpMgrError::OutOfMemory, kSiteOpenMemory);
  }
  uint32_t failures = 0;
  if (const HttpMgrError error = PickSource(record, failures); error != HttpMgrError::None) return error;

  cid = record.cid = CCidAllocator::Instance().Allocate(ConnectionKind::Http);
  if (const HttpMgrError error = Connect(record, failures); error != HttpMgrError::None) {
    CloseLink(record);
    return error;
  }
  record.start_tick = GetTickCount();
  pending_.emplace(cid, std::move(record));
  EngineLog().Info(L"[%d.%3d] ConnectNum = %d", task_id_, cid, pending_.size());
  return HttpMgrError::None;
} catch (const std::bad_alloc&) {
  EngineLog().Error(L"TaskID = %u  ErrorCode =  %d , 内存不足", task_id_, HttpMgrError::OutOfMemory);
  return Fail(HttpMgrError::OutOfMemory, kSiteOpenMemory);
}

HttpMgrError HttpMgr::PickSource(ConnectRecord& record, uint32_t& failures) {
  if (proxy_mode_) {
    record.url = hosts_.PickUrl().value_or(L"");
    if (!record.url.empty()) return HttpMgrError::None;
    EngineLog().Error(L"[%d.] Errcode = %u，没有可用的IP,无法下载", task_id_, HttpMgrError::NoUsableSource);
    return Fail(HttpMgrError::NoUsableSource, kSitePickUrl);
  }

  if (const IpEntry* const address = hosts_.PickIp()) {
    record.url = address->host->url;
    record.ip = address->ip;
    record.port = address->host->port;
    failures = address->failures;
    return HttpMgrError::None;
  }
  if (hosts_.LastError() == HostError::NoAddressYet) {
    EngineLog().Info(L"[%d.] proxy=%d,Errcode = %u，域名解析还未完成，等候", task_id_, proxy_mode_,
                     HttpMgrError::WaitingForName);
    return Fail(HttpMgrError::WaitingForName, kSiteWaitForName);
  }
  EngineLog().Error(L"[%d.] proxy=%d,Errcode = %u ，没有可用的IP,无法下载", task_id_, proxy_mode_,
                    HttpMgrError::NoUsableSource);
  return Fail(HttpMgrError::NoUsableSource, kSitePickIp);
}

HttpMgrError HttpMgr::Connect(ConnectRecord& record, uint32_t failures) {
  HttpConnection& connection = *record.connection;
  if (proxy_mode_) {
    const ProxyRecord& proxy = proxies_[record.url];
    if (!connection.SetProxy(proxy)) {
      EngineLog().Error(L"[%d.%3d] 代理设置失败", task_id_, record.cid);
      return Fail(HttpMgrError::ProxySetUpFailed, kSiteSetProxy);
    }
    record.proxy_kind = proxy.kind;
    record.auth_type = proxy.auth_type;
  }

  if (!connection.Init(record.url, file_length_, task_id_, record.cid)) {
    return Fail(HttpMgrError::ConnectionSetUpFailed, kSiteInitConnection);
  }
  connection.SetTimeout(kConnectTimeoutStepMs * std::min(failures + 1, kConnectTimeoutSteps), 0, 0);
  if (!connection.AsyncConnect(record.ip)) {
    EngineLog().Error(L"[%d.%3d] Ip = %s ，连接失败", task_id_, record.cid, IpToString(record.ip));
    return Fail(HttpMgrError::PostConnectFailed, kSitePostConnect);
  }
  return HttpMgrError::None;
}

ConnectRecord* HttpMgr::FindIdleConnect() {
  for (auto& [cid, record] : pending_) {
    if (record.state == ConnectRecord::State::Idle) return &record;
  }
  return nullptr;
}

HttpMgrError HttpMgr::AsyncStartHttp(ConnectRecord* record, uint64_t begin, uint64_t end) try {
  if (!record) {
    EngineLog().Error(L"TaskID = %u 启动下载任务的参数不能为空", task_id_);
    return Fail(HttpMgrError::MissingRecord, kSiteRangeRecord);
  }
  const uint32_t cid = record->cid;
  // A failure comes back as HttpMsgClosed.
  record->connection->StartRequest(begin, end, HttpBodyMode::Download);
  EngineLog().Info(L"[%d.%3d] AsyncStartDownload from %I64d to %I64d HttpNum = %d ", task_id_, cid, begin, end,
                   active_.size());

  HttpRecord& active = active_[cid];
  static_cast<HttpLink&>(active) = std::move(*record);
  pending_.erase(cid);
  active.begin = begin;
  active.end = end;
  active.start_tick = active.last_data_tick = GetTickCount();
  return HttpMgrError::None;
} catch (const std::bad_alloc&) {
  EngineLog().Error(L"TaskID = %u ErrorCode =%d,内存不足，启动下载任务失败", task_id_, HttpMgrError::OutOfMemory);
  return Fail(HttpMgrError::OutOfMemory, kSiteRangeMemory);
}

HttpRecord* HttpMgr::PickKickHttp(uint32_t now) {
  HttpRecord* const idle = PickIdleHttp(now);
  return idle ? idle : PickSlowHttp(now);
}

HttpRecord* HttpMgr::PickIdleHttp(uint32_t now) {
  const uint32_t speed_limit = GetDownloadSpeedLimit();
  const uint32_t timeout = PolicyValue(Policy::TASKTIMEOUT);
  const uint32_t limit_ms = speed_limit != 0 && speed_limit <= kLowSpeedLimit ? timeout * 2000 / 3 : timeout * 1000;
  for (auto& [cid, record] : active_) {
    // A connection that is reading its way to the start of its range delivers nothing, yet is not idle.
    const uint64_t skipped = record.connection->GetSkippedBytes();
    if (std::exchange(record.skipped_bytes, skipped) != skipped) record.last_data_tick = now;
    if (now - record.last_data_tick <= limit_ms) continue;
    EngineLog().Info(L"[%d.%3d] 客户端 %ds 没收到数据， Ip = %s", task_id_, cid, limit_ms / 1000,
                     IpToString(record.ip));
    ProcIdleHttp(record);
    return &record;
  }
  return nullptr;
}

HttpRecord* HttpMgr::PickSlowHttp(uint32_t now) {
  if (max_connections_ == 1 || active_.size() < max_connections_) return nullptr;
  HttpRecord* slowest = nullptr;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  for (auto& [cid, record] : active_) {
    if (now - record.start_tick < kRateSeconds * 1000) return nullptr;
    const uint32_t rate = record.meter.DownRate(kRateSeconds, now);
    highest = std::max(highest, rate);
    if (slowest && rate >= lowest) continue;
    slowest = &record;
    lowest = rate;
  }
  if (lowest > kSlowRate || 2 * lowest >= highest || highest - lowest <= kSlowGap) return nullptr;
  EngineLog().Info(L"[%d.%3d] Rate = %u MaxRate = %u  ,此连接因为下载速度太慢被关闭", task_id_, slowest->cid, lowest,
                   highest);
  return slowest;
}

HttpMgrError HttpMgr::StopHttp(HttpRecord* record) {
  if (!record) return Fail(HttpMgrError::MissingRecord, kSiteStopRecord);
  const uint32_t cid = record->cid;
  DeleteCid(cid);
  EngineLog().Info(L"[%d.%3d] StopHttp ", task_id_, cid);
  return HttpMgrError::None;
}

void HttpMgr::DeleteCid(uint32_t cid) {
  DeleteConnect(cid);
  DeleteHttp(cid);
}

void HttpMgr::CloseLink(HttpLink& link) {
  link.connection.reset();
  CCidAllocator::Instance().Release(link.cid);
  if (delete_observer_) delete_observer_(link.cid);
}

void HttpMgr::DeleteHttp(uint32_t cid) {
  auto entry = active_.extract(cid);
  if (!entry) return;
  CloseLink(entry.mapped());
  EngineLog().Info(L"[%d.%3d] DeleteHttp ", task_id_, cid);
}

void HttpMgr::DeleteConnect(uint32_t cid) {
  auto entry = pending_.extract(cid);
  if (!entry) return;
  CloseLink(entry.mapped());
  EngineLog().Info(L"[%d.%3d] DeleteConnect ", task_id_, cid);
}

void HttpMgr::DeleteAllHttp() {
  for (auto& [cid, record] : std::exchange(active_, {})) {
    TrackClose(record, CloseReason::Release, 0, 0);
    CloseLink(record);
    EngineLog().Info(L"[%d.%3d] DeleteAllHttp ", task_id_, cid);
  }
}

void HttpMgr::DeleteAllConnect() {
  for (auto& [cid, record] : std::exchange(pending_, {})) {
    CTrackLog::Instance().AddEvent(task_id_, "CIDCLOSE",
                                   "ID(%u)-Host(%s)-IP(%s)-TYPE(http)-REASON(PRECONN)-ERRCODE(%u)-ERRPARA(%u)", cid,
                                   record.connection->GetHost(), IpToString(record.connection->GetIp()), 0, 0);
    CloseLink(record);
    EngineLog().Info(L"[%d.%3d] DeleteAllConnect ", task_id_, cid);
  }
}

void HttpMgr::DeleteAll() {
  DeleteAllHttp();
  DeleteAllConnect();
}

void HttpMgr::TrackClose(const HttpRecord& record, CloseReason reason, uint32_t code, uint32_t parameter) const {
  if (!CTrackLog::Instance().IsEnabled(task_id_)) return;
  const HttpConnection& connection = *record.connection;
  const ServerTags tags = connection.GetServerTags();
  const uint32_t age_ms = GetTickCount() - record.start_tick;
  CTrackLog::Instance().AddEvent(
      task_id_, "CIDCLOSE",
      "ID(%u)-Host(%s)-IP(%s)-INFO(%s/%s)-TYPE(http)-REASON(%s)-ERRCODE(%u)-ERRPARA(%u)-REDIRECT(%d)-PROXY(%u)-"
      "AUTH(%u)-Begin(%I64d)-End(%I64d)-Vol(%I64d)-Rate(%u)-ConnMs(%d)-GetMs(%d)",
      record.cid, connection.GetHost(), IpToString(connection.GetIp()), tags.cdn, tags.server, CloseReasonName(reason),
      code, parameter, connection.GetRedirectCount(), record.proxy_kind, record.auth_type, record.begin, record.end,
      record.bytes, age_ms != 0 ? record.bytes * 1000 / age_ms : 0, record.connect_ms, record.header_ms);
}

HttpRecord* HttpMgr::FindHttp(uint32_t cid) { return FindIn(active_, cid); }
ConnectRecord* HttpMgr::FindConnect(uint32_t cid) { return FindIn(pending_, cid); }

HttpLink* HttpMgr::FindLink(uint32_t cid) {
  if (HttpRecord* const active = FindHttp(cid)) return active;
  return FindConnect(cid);
}

HttpInfo HttpMgr::GetHttpInfo() {
  return {.file_length = file_length_,
          .connections = pending_.size() + active_.size(),
          .active_connections = active_.size(),
          .download_rate = meter_.DownRate(kRateSeconds),
          .upload_rate = meter_.UpRate(kRateSeconds),
          .average_download_rate = meter_.DownRate(0),
          .average_upload_rate = meter_.UpRate(0),
          .dns_ms = first_dns_ms_,
          .connect_ms = first_connect_ms_,
          .header_ms = first_header_ms_,
          .data_ms = first_data_ms_,
          .proxy_mode = proxy_mode_};
}

std::optional<HttpStatInfo> HttpMgr::GetHttpStatInfo(uint32_t cid) {
  const ConnectRecord* const record = FindConnect(cid);
  if (!record) return std::nullopt;
  return HttpStatInfo{record->url, record->ip, record->state};
}

int HttpMgr::GetCloseParam(uint32_t cid) {
  const HttpLink* const link = FindLink(cid);
  return link ? link->connection->GetCloseParam() : 0;
}

std::optional<HttpCloseInfo> HttpMgr::GetCloseInfo(uint32_t cid) {
  const HttpRecord* const record = FindHttp(cid);
  if (!record) return std::nullopt;
  return HttpCloseInfo{record->connect_ms, record->header_ms, record->proxy_kind, record->auth_type};
}
