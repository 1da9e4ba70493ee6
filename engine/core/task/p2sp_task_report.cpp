// What a task tells its host about itself.
#include <algorithm>
#include <iterator>

#include "common/text.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/peer/nat/nat_type.h"

namespace {

// Rates over so short a time would be wild.
constexpr uint32_t kSpeedBlackoutMs = 1000;

uint8_t CountAsByte(uint32_t count) { return static_cast<uint8_t>(std::min<uint32_t>(count, UINT8_MAX)); }

}  // namespace

bool CP2SPTask::GetTaskInfo(P2SPTaskInfo& info) {
  if (!m_bInit) return false;
  const PieceCounters& counters = m_pPieceMgr->Counters();
  const HttpInfo http = HasHttpMode() ? m_pHttpMgr->GetHttpInfo() : HttpInfo{};
  const PeerTotals peers = HasPeerMode() ? m_pPeerMgr->GetStats() : PeerTotals{};
  const bool has_speeds = AgeMs() >= kSpeedBlackoutMs;

  info.cbSize = sizeof info;
  info.nTaskId = m_nTaskId;
  info.nFileSize = m_pPieceMgr->FileLen();
  info.nRecvSize = counters.Held();
  info.nSessionRecvSize = counters.Download();
  info.nPeerUpSize = peers.bytes_uploaded;
  info.nHttpSize = counters.http.Useful();
  info.nPeerSize = counters.peer.Useful();
  info.nPeerUpSpeed = peers.upload_rate;
  info.nPeerDownSpeed = has_speeds ? peers.download_rate : 0;
  info.nHttpDownSpeed = has_speeds ? http.download_rate : 0;
  info.byState = m_nState;
  info.byFinishStatus = m_nFinishStatus;
  info.byPeerConns = CountAsByte(peers.connections);
  info.byHttpConns = CountAsByte(http.active_connections);
  if (m_strFile.size() < std::size(info.szFilePath)) CopyText(info.szFilePath, m_strFile);
  info.pTask = reinterpret_cast<uintptr_t>(this);
  return true;
}

bool CP2SPTask::GetFinishMessage(std::span<wchar_t> buffer) {
  if (!m_bInit || buffer.empty()) return false;
  const PieceCounters& bytes = m_pPieceMgr->Counters();
  const HttpInfo http = m_pHttpMgr->GetHttpInfo();
  const HttpErrorCounts& errors = m_HttpErrors;

  std::wstring text =
      Format(L"TaskID|%u,ErrorCode|%d,LineNo|%d,DnCount|%d,HttpNum|%d,DnFailCount|%d,FStatus|%d,", m_nTaskId,
             m_nErrorCode, m_nLineNo, m_nDnCount, m_nHttpNum, m_nDnFailCount, m_nFinishStatus);
  text += Format(L"IsTorrent|%d,Peers|%d,Seeds|%d,P2SS|%I64d,P2PS|%I64d,PDMode|%d,", m_nTorrentState,
                 m_pPeerMgr->GetStats().connections, m_pPeerMgr->CountSeeds(), bytes.http.Useful(), bytes.peer.Useful(),
                 m_nMode);
  text += Format(L"Dup|%I64d,P2SDUP|%I64d,P2PDUP|%I64d,", bytes.peer.duplicate + bytes.http.duplicate,
                 bytes.http.duplicate, bytes.peer.duplicate);
  text += Format(L"P2PTS|%I64d,P2PUS|%I64d,P2PTDS|%I64d,P2PUDS|%I64d,", bytes.tcp.Useful(), bytes.udp.Useful(),
                 bytes.tcp.duplicate, bytes.udp.duplicate);
  text += Format(L"Proxy|%d,DNSTime|%u,ConTime|%u,HeadTime|%u,DataTime|%u,", http.proxy_mode, http.dns_ms,
                 http.connect_ms, http.header_ms, http.data_ms);
  text += Format(L"61Err|%d,60Err|%d,54Err|%d,53Err|%d,DNS|%u,", errors.refused, errors.timed_out, errors.reset,
                 errors.aborted, m_nDnsMode);
  text += Format(L"416Code|%u,502Code|%u,503Code|%u,ElsNum|%u,Nat|%d,HttpMgrFail|%d", errors.status_416,
                 errors.status_502, errors.status_503, errors.other_status, EngineNatType.load(), m_bHttpMgrFail);
  text += m_HostErrors.Text();

  CopyText(buffer, text);
  EngineLog().Write(IsFinished() ? LogLevel::Info : LogLevel::Error, FieldText(buffer));
  return true;
}

bool CP2SPTask::ExportPeers(PeerExportRequest& request) {
  if (m_bInit) m_pPeerMgr->ExportPeers(request);
  return m_bInit;
}

bool CP2SPTask::GetPeerStats(PeerMgrStats& stats) {
  if (m_bInit) m_pPeerMgr->GetStatRecord(stats);
  return m_bInit;
}

void CP2SPTask::LogSummary() {
  P2SPTaskInfo info{};
  GetTaskInfo(info);
  const PieceCounters& bytes = m_pPieceMgr->Counters();
  const uint32_t age = AgeMs();
  const auto percent = [&](uint64_t part) { return info.nFileSize == 0 ? 0 : part * 100 / info.nFileSize; };
  EngineLog().Info(
      L"[P2SPLOG] Taskid:%d, Filelen:%I64d(Byte), Time:%d(ms), Avgrate:%d(KBps), P2S:%I64d(%d%%), P2P:%I64d(%d%%) "
      L"Dup %I64u, P2S Dup %I64u, P2P Dup %I64u, MaxConNum:%d",
      m_nTaskId, info.nFileSize, age, age == 0 ? 0 : info.nFileSize / age, info.nHttpSize, percent(info.nHttpSize),
      info.nPeerSize, percent(info.nPeerSize), bytes.http.duplicate + bytes.peer.duplicate, bytes.http.duplicate,
      bytes.peer.duplicate, m_TaskUrl.httpConnLimit);
}
