// The scheduler of a download: when connections are opened, given work and dropped.
#include <utility>

#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/tracker/tracker.h"

namespace {

constexpr uint32_t kLowSpeedLimit = 51200;
constexpr uint32_t kPeerHeadStartMs = 10000;
constexpr int64_t kMetaDelayUnitMs = 100;
constexpr int32_t kSeedTicksBeforeShare = 2;

bool HasLowSpeedLimit() {
  const uint32_t limit = GetDownloadSpeedLimit();
  return limit != 0 && limit <= kLowSpeedLimit;
}

}  // namespace

bool CP2SPTask::OnTick(bool new_second) {
  if (!m_bInit) return false;
  OpenBackupZoneWhenSlow();
  if (HasPeerMode()) StartMetaWhenDue();
  if (new_second && IsFinished() && HasPeerMode()) TickSeeding();
  if (m_nState != TaskState::Started) return false;
  if (HasEnded()) {
    if (HasHttpMode()) m_pHttpMgr->Pause();
    return false;
  }

  if (new_second) TrackProgress();
  m_dwLastTick = GetTickCount();
  if (!m_PeerTorrents.empty() && !PeerTorrentsWait()) LoadPeerTorrents();
  if (!IsContinueDownload()) return true;
  SaveMemResume();
  if (HasHttpMode()) {
    ConnectHttp();
    StartHttpRange();
    KickHttp();
    m_pHttpMgr->RefreshHosts();
  }
  for (const uint32_t cid : std::exchange(m_WaitingPeers, {})) RequestSlices(cid);
  if (HasPeerMode() && new_second) {
    m_pPeerMgr->OnTick();
    for (const uint32_t cid : m_pPieceMgr->GetReadySeeds()) RequestSlices(cid);
  }
  return true;
}

void CP2SPTask::OpenBackupZoneWhenSlow() {
  if (BackupZoneSwitch || !HasHttpMode() || !m_pHttpMgr->HasBackupHost() || m_nState != TaskState::Started) return;
  if (EngineSettings.backup_zone.Get().empty()) return;
  const int64_t rate = int64_t{m_pPeerMgr->GetStats().download_rate} + m_pHttpMgr->GetHttpInfo().download_rate;
  if (rate >= int64_t{EngineSettings.backup_zone_speed} * 1024) return;
  if (GetTickCount() - m_dwStartTick <= int64_t{EngineSettings.backup_zone_delay} * 1000) return;

  EngineLog().Info(L"[BackupZone] enable all task.");
  BackupZoneSwitch = true;
  m_pHttpMgr->SetMaxConnections(m_pHttpMgr->GetMaxConnections() + 1);
}

void CP2SPTask::StartMetaWhenDue() {
  // While the user is being asked, an attempt would only repeat the refused credentials.
  if (!m_bMetaPending || m_bProxyAuthWait) return;
  int64_t delay = m_TaskUrl.metaDelay;
  if (delay == 0) delay = HasLowSpeedLimit() ? EngineSettings.sd_delay_v3 : EngineSettings.sd_delay;
  if (delay != 0 && AgeMs() <= delay * kMetaDelayUnitMs) return;
  m_bMetaPending = false;
  StartMetaHttp();
}

void CP2SPTask::TickSeeding() {
  if (++m_nSeedTicks >= kSeedTicksBeforeShare && !m_bShared) {
    CTracker::Instance().Share(m_nTaskId, GetInfoHash());
    m_bShared = true;
  }
  m_pPeerMgr->SetFileSize(m_pPieceMgr->FileLen());
  m_pPeerMgr->DisconnectSeeds();
}

bool CP2SPTask::IsContinueDownload() {
  if (!m_pPieceMgr->IsComplete()) return true;
  if (!HasEnded() && !m_bCompleting) StartCompletion();
  return false;
}

bool CP2SPTask::MayScheduleHttp() { return !HasStoppedHttp() && !m_bProxyAuthWait && IsContinueDownload(); }

bool CP2SPTask::IsHttpDelayed() const { return AgeMs() < int64_t{m_TaskUrl.httpDelaySec} * 1000; }

// Under a low limit HTTP would take all of the little there is.
bool CP2SPTask::LeavesBandwidthToPeers() {
  return HasLowSpeedLimit() && HasPeerMode() &&
         (AgeMs() < kPeerHeadStartMs || m_pPeerMgr->GetStats().download_rate > 0);
}

void CP2SPTask::ConnectHttp() {
  if (!MayScheduleHttp() || IsHttpDelayed() || LeavesBandwidthToPeers()) return;
  for (uint32_t quota = m_pHttpMgr->GetConnectQuota(); quota > 0; --quota) {
    uint32_t cid = 0;
    const HttpMgrError error = m_pHttpMgr->OpenConnection(cid);
    if (error == HttpMgrError::None) {
      TrackConnOpen(cid, ConnectionKind::Http);
    } else {
      CTrackLog::Instance().AddEventW(m_nTaskId, L"CIDCONNERR", L"ERR(%u)-Cid(%u)", error, cid);
      HandleHttpMgrError(error);
    }
  }
}

void CP2SPTask::StartHttpRange() {
  if (!MayScheduleHttp()) return;
  if (IsHttpDelayed()) {
    EngineLog().Info(L"[%d.] Delay = %d ", m_nTaskId, m_TaskUrl.httpDelaySec);
    return;
  }
  for (uint32_t quota = m_pHttpMgr->GetStartQuota(); quota > 0; --quota) {
    ConnectRecord* const idle = m_pHttpMgr->FindIdleConnect();
    if (!idle) return;
    const uint32_t cid = idle->cid;
    if (const uint64_t length = LengthKnownOnlyToHttp()) {
      EngineLog().Debug(L"[%d.] SetFileLen %I64d ", m_nTaskId, length);
      SetFileLength(length);
    }

    const std::optional<ByteRange> range = m_pPieceMgr->AllocRange(cid);
    if (!range) {
      EngineLog().Info(L"[%d.%3d] AllocRange fail ", m_nTaskId, cid);
      if (!m_pPieceMgr->IsShutOut(cid)) return;
      // A server that spoiled all the missing blocks must not keep the places of those that could deliver them.
      DropHttp(cid, CloseReason::PieceMgr);
      continue;
    }
    const HttpMgrError error = m_pHttpMgr->AsyncStartHttp(idle, range->begin, range->end);
    if (error != HttpMgrError::None) {
      HandleHttpMgrError(error);
      EngineLog().Error(L"[%d.%3d] AsyncStartHttp fail ErrorCode = %d", m_nTaskId, cid, error);
      return;
    }
  }
}

void CP2SPTask::KickHttp() {
  if (!MayScheduleHttp()) return;
  HttpRecord* const record = m_pHttpMgr->PickKickHttp();
  if (!record) return;
  TrackConnClose(record->cid, ConnectionKind::Http, CloseReason::KickHttp, 0, 0);
  m_pPieceMgr->CancelCID(record->cid);
  HandleHttpMgrError(m_pHttpMgr->StopHttp(record));
}

void CP2SPTask::RequestSlices(uint32_t cid) {
  if (HasEnded() || !IsContinueDownload() || m_nState != TaskState::Started) return;
  // Peers know no traffic control; what keeps their data from piling up is that it is not asked for.
  if (IsBacklogged()) {
    if (m_pPieceMgr->FindRecord(cid)) m_WaitingPeers.insert(cid);
    return;
  }
  // Looked up each time, as sending can close the connection.
  const auto can_request = [&] {
    const PartRecord* record = m_pPieceMgr->FindRecord(cid);
    return record && record->CanRequest();
  };
  while (can_request()) {
    const std::optional<PieceSlice> slice = m_pPieceMgr->AllocSlice(cid);
    if (!slice) {
      EngineLog().Debug(L"[%d.%3d] AllocSlice fail errcode:%08X", m_nTaskId, cid, m_pPieceMgr->Status());
      return;
    }
    if (!m_pPeerMgr->SendRequest(cid, slice->piece, slice->begin, slice->end)) {
      EngineLog().Error(L"[%d.%3d] SendRequest fail ErrorCode = %x ", m_nTaskId, cid, m_nErrorCode);
    }
  }
}
