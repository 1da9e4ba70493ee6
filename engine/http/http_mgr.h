// The HTTP side of one download task: opens connections up to a limit, starts a range on each, picks those to drop and
// turns their failures into rules for addresses and URLs. Task thread only. Addresses are in network byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/log/track_log.h"
#include "engine/core/util/rate_meter.h"
#include "engine/http/http_connection.h"
#include "engine/http/p2sp_host.h"
#include "engine/http/proxy/proxy_types.h"

// These become the task's error code.
enum class HttpMgrError : int32_t {
  None = 0,
  UrlListRefused = 31101,
  NotInitialised = 31102,
  OutOfMemory = 31103,
  NoUsableSource = 31104,
  ConnectionFailed = 31107,
  NameAnswerRefused = 32101,
  ConnectionSetUpFailed = 32102,
  ProxySetUpFailed = 32103,
  PostConnectFailed = 32104,
  MissingRecord = 32105,
  WaitingForName = 32106,
  ProxyFailed = 32107,
  ConnectTimeout = 32108,
};

enum class HttpMgrMode { Created = 0, Paused = 2, Stopped = 3, Running = 4 };

// What is known of a connection from its opening on.
struct HttpLink {
  uint32_t cid = 0;
  std::unique_ptr<HttpConnection> connection;
  std::wstring url;
  uint32_t ip = 0;  // this and the port are 0 through a proxy
  uint16_t port = 0;
  ProxyKind proxy_kind = ProxyKind::None;
  ProxyAuthType auth_type = ProxyAuthType::None;
  uint32_t start_tick = 0;  // of the connect, then of the range
  int32_t connect_ms = -1;
};

// A connection that has no range yet.
struct ConnectRecord : HttpLink {
  enum class State { Connecting = 0, Idle = 1 };

  State state = State::Connecting;
};

// A connection that is fetching a range.
struct HttpRecord : HttpLink {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint32_t last_data_tick = 0;
  int32_t header_ms = -1;
  uint64_t bytes = 0;
  uint64_t skipped_bytes = 0;
  uint32_t redirects_handled = 0;
  CRateMeter meter;
};

struct HttpInfo {
  uint64_t file_length = 0;
  uint32_t connections = 0;  // with and without a range
  uint32_t active_connections = 0;
  uint32_t download_rate = 0;  // over ten seconds
  uint32_t upload_rate = 0;
  uint32_t average_download_rate = 0;
  uint32_t average_upload_rate = 0;
  // From the start to the first event of each kind; -1 until then.
  int32_t dns_ms = -1;
  int32_t connect_ms = -1;
  int32_t header_ms = -1;
  int32_t data_ms = -1;
  bool proxy_mode = false;
};

struct HttpStatInfo {
  std::wstring url;
  uint32_t ip;
  ConnectRecord::State state;
};

struct HttpCloseInfo {
  int32_t connect_ms;
  int32_t header_ms;
  ProxyKind proxy_kind;
  ProxyAuthType auth_type;
};

// All 0 for an unknown connection.
struct HttpFailure {
  int close_param = 0;  // the socket error, where there was one
  int http_status = 0;  // of a refused response
  uint32_t ip = 0;
};

// What follows "http://" up to the first "/"; any other text whole.
std::wstring GetHostFromUrl(std::wstring_view url);

class HttpMgr {
 public:
  explicit HttpMgr(uint32_t now = GetTickCount());
  ~HttpMgr();

  void Init(uint32_t task_id);
  HttpMgrError Uninit();
  // `file_length` is 0 when it is not known. In proxy mode the first connections are opened at once.
  HttpMgrError Start(const std::wstring& urls, uint32_t connection_limit, bool ordered, uint64_t file_length);
  HttpMgrError Pause();
  HttpMgrError Stop();
  // Told the id of each connection that is deleted, for whatever reason, so that its blocks can be given to others.
  void SetDeleteObserver(std::function<void(uint32_t cid)> observer) { delete_observer_ = std::move(observer); }

  // The last error, and a number that tells where it arose.
  HttpMgrError GetErrorCode() const { return error_; }
  int GetErrorLine() const { return error_site_; }

  // Only while the length is 0.
  void SetFileLen(uint64_t length);
  bool HasBackupHost() const { return has_backup_host_; }
  uint32_t GetMaxConnections() const { return max_connections_; }
  void SetMaxConnections(uint32_t count) { max_connections_ = count; }
  const P2SPHOST& Hosts() const { return hosts_; }

  // Deletes every connection and asks anew for the proxy of each URL.
  void DetectProxies(const std::wstring& urls);
  HttpMgrError AddIplist(std::string_view host, std::span<const uint32_t> addresses);
  void RefreshHosts(uint32_t now = GetTickCount()) { hosts_.Refresh(now); }

  // How many connections may be opened, and how many ranges started, right now.
  uint32_t GetConnectQuota(uint32_t now = GetTickCount());
  uint32_t GetStartQuota() const;
  HttpMgrError OpenConnection(uint32_t& cid);
  ConnectRecord* FindIdleConnect();
  // The record is gone afterwards.
  HttpMgrError AsyncStartHttp(ConnectRecord* record, uint64_t begin, uint64_t end);

  // The reactions to HttpMsgConnected, HttpMsgHeader, HttpMsgData and HttpMsgClosed. False from RecvHttpHead means that
  // the connection has been deleted, from OnNotifyHttpData that the data must not be used. ProcHttpFail always deletes.
  bool HttpConnnect(uint32_t cid);
  bool RecvHttpHead(uint32_t cid, int status);
  bool OnNotifyHttpData(uint32_t cid, uint64_t offset, ByteSpan data, uint32_t now = GetTickCount());
  HttpFailure ProcHttpFail(uint32_t cid, HttpCloseReason reason);
  // After HttpCloseReason::ProxyAuthFailed, and before ProcHttpFail. Gives the proxy when the user must be asked or its
  // scheme is Unsupported. Gives nothing when another scheme will be tried; every connection has then been deleted.
  std::optional<ProxyRecord> ChangeAuthType(uint32_t cid);

  // An idle connection or else, at the connection limit, one that is far slower than the best; null when there is none.
  HttpRecord* PickKickHttp(uint32_t now = GetTickCount());
  HttpMgrError StopHttp(HttpRecord* record);
  void DeleteCid(uint32_t cid);

  HttpRecord* FindHttp(uint32_t cid);
  ConnectRecord* FindConnect(uint32_t cid);
  // Either of the two.
  HttpLink* FindLink(uint32_t cid);
  HttpInfo GetHttpInfo();
  uint32_t GetDownRate(uint32_t seconds) { return meter_.DownRate(seconds); }
  std::optional<HttpStatInfo> GetHttpStatInfo(uint32_t cid);
  int GetCloseParam(uint32_t cid);
  std::optional<HttpCloseInfo> GetCloseInfo(uint32_t cid);
  // Writes the "CIDCLOSE" event of a connection that has a range.
  void TrackClose(const HttpRecord& record, CloseReason reason, uint32_t code, uint32_t parameter) const;

 private:
  // Reported to the statistics server as line numbers, so they keep their values.
  enum Site {
    kSiteUninit = 101,
    kSiteStart = 102,
    kSiteUrlList = 103,
    kSiteHalt = 104,
    kSiteNameAnswer = 105,
    kSiteOpenMemory = 201,
    kSiteWaitForName = 202,
    kSitePickIp = 203,
    kSitePickUrl = 204,
    kSiteSetProxy = 205,
    kSiteInitConnection = 206,
    kSitePostConnect = 207,
    kSiteRangeRecord = 301,
    kSiteRangeMemory = 302,
    kSiteStopRecord = 303,
    kSiteConnectFailed = 401,
    kSiteProxyFailed = 402,
    kSiteProxyGivenUp = 403,
    kSiteProxyUnavailable = 404,
  };

  HttpMgrError Fail(HttpMgrError error, Site site);
  HttpMgrError Halt(HttpMgrMode mode);
  void AdjustMaxConn(uint64_t file_length);
  void DetectProxy(const std::wstring& url);
  void NoteFirst(int32_t& milliseconds) const;
  bool GrantsQuotas() const { return mode_ == HttpMgrMode::Running && name_answered_; }
  HttpMgrError PickSource(ConnectRecord& record, uint32_t& failures);
  HttpMgrError Connect(ConnectRecord& record, uint32_t failures);
  HttpRecord* PickIdleHttp(uint32_t now);
  HttpRecord* PickSlowHttp(uint32_t now);

  bool AcceptLength(const HttpRecord& record);
  bool CheckFileLength(const HttpRecord& record);
  bool CheckResume(const HttpRecord& record);
  void OnRedirect(HttpRecord& record);
  void OnProxyFail(const HttpRecord& record);
  void ProcHttpUnKnowncode(const HttpRecord& record, int status);
  void ProcEarlyClose(const HttpLink& link, HttpCloseReason reason);
  void ProcSocketError(const HttpLink& link, int error);
  void ProcProxyFailure(const HttpLink& link);
  void ProcHttpCode(const HttpLink& link, int status);
  void ProcHttpCodeOfProxy(const HttpLink& link, int status);
  void CountAddressError(uint32_t ip, uint32_t code, uint32_t threshold);
  void CountUrlError(const HttpLink& link, uint32_t code);
  void CountUselessAnswer(const HttpLink& link, uint32_t code);
  void BlockSource(const HttpLink& link);
  void ProcIdleHttp(const HttpRecord& record);
  bool HasDeliveredABlock(const HttpRecord& record) const;
  ProxyAuthType ProcProxyAuth(const HttpLink& link, const ProxyRecord& proxy) const;

  void CloseLink(HttpLink& link);
  void DeleteHttp(uint32_t cid);
  void DeleteConnect(uint32_t cid);
  void DeleteAllHttp();
  void DeleteAllConnect();
  void DeleteAll();

  bool initialised_ = false;
  uint32_t task_id_ = 0;
  HttpMgrMode mode_ = HttpMgrMode::Created;
  uint32_t max_connections_ = 5;
  uint64_t file_length_ = 0;
  bool proxy_mode_ = false;
  bool name_answered_ = false;
  bool has_backup_host_ = false;
  HttpMgrError error_ = HttpMgrError::None;
  int error_site_ = 0;
  uint32_t start_tick_;
  int32_t first_dns_ms_ = -1;
  int32_t first_connect_ms_ = -1;
  int32_t first_header_ms_ = -1;
  int32_t first_data_ms_ = -1;
  // Once a failure has set it, connections are opened in spaced batches.
  std::optional<uint32_t> batch_tick_;
  // When a serving server last ended the spare before its request; no spare is opened for a batch's time after.
  std::optional<uint32_t> spare_refused_tick_;
  uint32_t proxy_failures_ = 0;
  P2SPHOST hosts_;
  CRateMeter meter_;
  std::map<std::wstring, ProxyRecord> proxies_;
  // Through a proxy, where there is no address, errors are counted by URL and code.
  std::map<std::pair<std::wstring, uint32_t>, uint32_t> url_errors_;
  std::map<uint32_t, HttpRecord> active_;
  std::map<uint32_t, ConnectRecord> pending_;
  std::function<void(uint32_t cid)> delete_observer_;
};
