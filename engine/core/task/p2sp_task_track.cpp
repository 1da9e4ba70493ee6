// What a task writes into its track log.
#include "engine/core/config/engine_config.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/core/task/task_format.h"
#include "engine/core/task/track_uploader.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/nat/discovery_times.h"
#include "engine/peer/nat/nat_type.h"

namespace {

// Writes the fields of one task's INFO section.
class FieldWriter {
 public:
  explicit FieldWriter(uint32_t task_id) : task_id_(task_id) {}

  template <typename... Args>
  void operator()(std::wstring_view name, std::wstring_view format, const Args&... args) const {
    CTrackLog::Instance().AddFieldW(task_id_, name, format, args...);
  }

 private:
  uint32_t task_id_;
};

OSVERSIONINFOEXW WindowsVersion() {
  OSVERSIONINFOEXW version{.dwOSVersionInfoSize = sizeof version};
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
  }
  return version;
}

void ReportEngine(const FieldWriter& field) {
  const OSVERSIONINFOEXW windows = WindowsVersion();
  field(L"Version", L"%s", EnginePaths.version_text);
  field(L"OSVersion", L"%u.%u", windows.dwMajorVersion, windows.dwMinorVersion);
  field(L"P2STotalBytes", L"%I64d", EngineTotals.http.load());
  field(L"P2PTotalBytes", L"%I64d", EngineTotals.peer.load());
  field(L"P2PUDPTotalBytes", L"%I64d", EngineTotals.peer_udp.load());
  field(L"P2PUTPTotalBytes", L"%I64d", EngineTotals.peer_utp.load());
  field(L"P2PTCPTotalBytes", L"%I64d", EngineTotals.peer_tcp.load());
  field(L"CIDNums", L"%u", CCidAllocator::Instance().InUse());
}

void ReportDiscovery(const FieldWriter& field) {
  const DiscoveryTimeSet& times = DiscoveryTimes;
  const uint32_t stun_start = times.StartStunTimeTicket;
  field(L"StartStunTimeTicket", L"%u", stun_start);
  field(L"FinishStunDnsTime", L"%d", ElapsedOrMinus1(stun_start, times.FinishStunDnsTime));
  field(L"FinishStunTime", L"%d", ElapsedOrMinus1(stun_start, times.FinishStunTime));
  field(L"StunDnsIp", L"%s", IpToString(times.StunDnsIp));

  const uint32_t tracker_start = times.StartTRAGDnsTimeTicket;
  field(L"StartTRAGDnsTimeTicket", L"%u", tracker_start);
  field(L"FinishAGDnsTime", L"%d", ElapsedOrMinus1(tracker_start, times.FinishAGDnsTime));
  field(L"FinishTRDnsTime", L"%d", ElapsedOrMinus1(tracker_start, times.FinishTRDnsTime));
  field(L"StartTRLoginTime", L"%d", ElapsedOrMinus1(tracker_start, times.StartTRLoginTime));
  field(L"FinishTRLoginTime", L"%d", ElapsedOrMinus1(tracker_start, times.FinishTRLoginTime));
  field(L"TRDnsIP", L"%s", IpToString(times.TRDnsIP));
}

void ReportSources(const FieldWriter& field, const PieceCounters& bytes) {
  const std::pair<std::wstring, const SourceBytes&> sources[] = {{L"Http", bytes.http},
                                                                 {L"P2P", bytes.peer},
                                                                 {L"P2PTcp", bytes.tcp},
                                                                 {L"P2PUdp", bytes.udp},
                                                                 {L"P2PUtp", bytes.utp}};
  for (const auto& [name, source] : sources) {
    field(name + L"Data", L"%I64d", source.Useful());
    field(name + L"Dup", L"%I64d", source.duplicate);
  }
}

void ReportSettings(const FieldWriter& field) {
  field(L"UpLimit", L"%u", GetUploadSpeedLimit());
  field(L"DownLimit", L"%u", GetDownloadSpeedLimit());
  std::string dns_servers;
  GetDnsServers(dns_servers);
  field(L"DNS", L"%s", dns_servers);
  field(L"PROXY", L"%d", CProxyMgr::Instance().GetProxyType());
  field(L"AUTH", L"%d", CProxyMgr::Instance().GetAuthType());

  const EngineSettingSet& settings = EngineSettings;
  field(L"HOTZONE", L"%s", settings.hot_zone.Get());
  field(L"COOLZONE", L"%s-Timeout(%d)-Quota(%d)", settings.cool_zone.Get(), settings.cool_time.load(),
        settings.cool_quota.load());
  field(L"BACKUPZONE", L"%s-Delay(%d)-Speed(%d)-Open(%d)", settings.backup_zone.Get(),
        settings.backup_zone_delay.load(), settings.backup_zone_speed.load(), BackupZoneSwitch);
}

}  // namespace

// The peer manager writes the events of its connections itself.
void CP2SPTask::TrackConnOpen(uint32_t cid, ConnectionKind kind) {
  if (const HttpLink* link = kind == ConnectionKind::Http ? m_pHttpMgr->FindLink(cid) : nullptr) {
    CTrackLog::Instance().AddEventW(m_nTaskId, L"CIDCONN", L"ID(%u)-TYPE(http)-IP(%s)-PORT(%d)", cid,
                                    IpToString(link->ip), link->port);
  }
}

void CP2SPTask::TrackConnClose(uint32_t cid, ConnectionKind kind, CloseReason reason, uint32_t code,
                               uint32_t parameter) {
  if (const HttpRecord* record = kind == ConnectionKind::Http ? m_pHttpMgr->FindHttp(cid) : nullptr) {
    m_pHttpMgr->TrackClose(*record, reason, code, parameter);
  }
}

void CP2SPTask::TrackProgress() {
  if (!m_bInit || !CTrackLog::Instance().IsEnabled(m_nTaskId)) return;
  const PieceCounters& bytes = m_pPieceMgr->Counters();
  const uint64_t length = m_pPieceMgr->FileLen();
  const TrackSample sample{
      .tick = GetTickCount(),
      .http_rate = m_pHttpMgr->GetDownRate(1),
      .http_connections = m_pHttpMgr->GetHttpInfo().active_connections,
      .peer_rate = m_pPeerMgr->GetDownRate(1),
      .peer_connections = m_pPeerMgr->GetStats().connections,
      .http_data = static_cast<uint32_t>(bytes.http.Useful()),
      .http_duplicate = static_cast<uint32_t>(bytes.http.duplicate),
      .peer_data = static_cast<uint32_t>(bytes.peer.Useful()),
      .peer_duplicate = static_cast<uint32_t>(bytes.peer.duplicate),
      .percentage = length == 0 ? 0 : static_cast<int32_t>(bytes.Held() * 100 / length),
  };
  CTrackLog::Instance().AddTimeSample(m_nTaskId, sample);
}

void CP2SPTask::ReportStatistics() {
  CTrackLog& log = CTrackLog::Instance();
  if (!log.IsEnabled(m_nTaskId)) return;
  const FieldWriter field{m_nTaskId};
  const PieceCounters& bytes = m_pPieceMgr->Counters();
  const uint32_t age = AgeMs();

  field(L"Pdown", L"%s", m_TaskUrl.text);
  ReportEngine(field);
  ReportDiscovery(field);
  field(L"StartTaskTimeTicket", L"%u", m_dwStartTick);
  field(L"StartTaskTime", L"%u", GetTickCount() - m_dwStartTick);
  field(L"CurDownSpeed", L"%u", GetDownloadAverageSpeed());
  field(L"CurUpSpeed", L"%u", GetUploadAverageSpeed());
  field(L"TorrentStatus", L"%d", m_nTorrentState);
  field(L"TorrentLen", L"%d", m_nTorrentLen);
  field(L"Size", L"%I64d", m_pPieceMgr->FileLen());
  field(L"App", L"%u", m_TaskUrl.trackMode);
  field(L"Time", L"%u", age);
  field(L"State", L"%u", m_nFinishStatus);
  field(L"Nat", L"%u", EngineNatType.load());
  field(L"Proxy", L"%u", m_pHttpMgr->GetHttpInfo().proxy_mode);
  field(L"Errcode", L"%d", m_nErrorCode);
  field(L"DownRate", L"%I64d", age == 0 ? 0 : bytes.Download() / age);
  ReportSources(field, bytes);
  ReportSettings(field);
  log.AddFieldText(m_nTaskId, "HOST", m_pHttpMgr->Hosts().GetStatText());
  log.AddFieldText(m_nTaskId, "PEER", m_pPeerMgr->GetSeedList());
}

void CP2SPTask::SubmitTrackLog() {
  CTrackLog::Instance().Close(m_nTaskId);
  CTrackUploader::Instance().Submit(m_nTaskId);
  CTrackLog::Instance().RemoveRecord(m_nTaskId);
}
