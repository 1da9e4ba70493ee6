// The events of a task's HTTP connections. Each connection serves one range and is then dropped.
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/core/util/ip_address.h"
#include "engine/http/http_status.h"

namespace {

// The piece manager tells HTTP sources apart by their address alone.
constexpr uint16_t kHttpSourcePort = 80;

// Each address brings its own leading dash, so two addresses give host-first-second-LOCAL.
void TrackDnsAnswer(uint32_t task_id, std::string_view host, std::span<const uint32_t> addresses, bool by_dns_proxy) {
  if (addresses.empty()) return CTrackLog::Instance().AddEventW(task_id, L"DNSERR", L"%s", host);
  std::wstring list;
  for (const uint32_t address : addresses) list += L'-' + IpToString(address);
  CTrackLog::Instance().AddEventW(task_id, L"DNSOK", L"%s%s-%s", host, list, by_dns_proxy ? L"PROXY" : L"LOCAL");
}

}  // namespace

void CP2SPTask::OnNotifyDns(std::string_view host, std::span<const uint32_t> addresses, bool by_dns_proxy) {
  // The mode is noted and the answer tracked even for a task that no longer wants HTTP; only the
  // steps after the check below depend on that.
  m_nDnsMode = by_dns_proxy ? DnsMode::DnsProxy : DnsMode::Local;
  TrackDnsAnswer(m_nTaskId, host, addresses, by_dns_proxy);
  if (!HasHttpMode() || HasStoppedHttp() || !IsContinueDownload()) return;

  m_nDnsIpCount += addresses.size();
  // The addresses go in before ConnectHttp, which would otherwise have to do without them.
  HandleHttpMgrError(m_pHttpMgr->AddIplist(host, addresses));
  ConnectHttp();
  StartHttpRange();
  KickHttp();
}

void CP2SPTask::OnNotifyHttpConnect(uint32_t cid) {
  // The meta connection reports through the same events as the file's sources, so it is sorted out
  // first, here and in the handlers below. It must come before the HasHttpMode test, since a task
  // without HTTP mode can still fetch its torrent this way.
  if (IsMetaCid(cid)) return OnMetaConnect();
  if (!HasHttpMode()) return;
  ++m_nDnCount;

  constexpr HttpCloseReason kGiveUp = HttpCloseReason::BadUrl;  // the reason that counts against no address
  if (HasStoppedHttp()) {
    EngineLog().Info(L"[%d.%3d] HttpConnnect fail ", m_nTaskId, cid);
    TrackConnClose(cid, ConnectionKind::Http, CloseReason::Stop, static_cast<uint32_t>(kGiveUp), 0);
    m_pHttpMgr->ProcHttpFail(cid, kGiveUp);
    return;
  }
  if (!IsContinueDownload()) return;

  if (!m_pHttpMgr->HttpConnnect(cid)) {
    TrackConnClose(cid, ConnectionKind::Http, CloseReason::Stop, 0, 0);
    EngineLog().Error(L"[%d.%3d] HttpConnnect fail ", m_nTaskId, cid);
    return;
  }
  const std::optional<HttpStatInfo> source = m_pHttpMgr->GetHttpStatInfo(cid);
  if (!source) {
    EngineLog().Error(L"[%d.%3d] GetHttpStatInfo fail ", m_nTaskId, cid);
    m_pHttpMgr->ProcHttpFail(cid, kGiveUp);
  } else if (!m_pPieceMgr->InitCid(cid, source->ip, kHttpSourcePort)) {
    EngineLog().Error(L"[%d.%3d] PieceMgr InitCid  fail ", m_nTaskId, cid);
    m_pHttpMgr->ProcHttpFail(cid, kGiveUp);
  } else {
    EngineLog().Info(L"[%d.%3d] PieceMgr InitCid Ok ", m_nTaskId, cid);
    StartHttpRange();
    KickHttp();
  }
}

void CP2SPTask::OnNotifyHttpHeader(uint32_t cid, int status) {
  if (IsMetaCid(cid)) return OnMetaHeader(status);
  if (!HasHttpMode()) return;
  ++m_nHttpNum;

  if (HasStoppedHttp()) {
    DropHttp(cid, CloseReason::Stop);
    EngineLog().Info(L"[%d.%3d] m_nFinishStatus not working Delete ", m_nTaskId, cid);
  } else if (!IsContinueDownload()) {
    DropHttp(cid, CloseReason::Stop);
    EngineLog().Info(L"[%d.%3d] IsContinueDownload fail Delete", m_nTaskId, cid);
  } else if (ContradictsResumeData(cid, status)) {
    DiscardResumeData();
  } else if (!m_pHttpMgr->RecvHttpHead(cid, status)) {
    DropHttp(cid, CloseReason::HttpHdr, status);
    EngineLog().Info(L"[%d.%3d] Httpcode = %u Delete", m_nTaskId, cid, status);
  } else if (const uint64_t length = LengthKnownOnlyToHttp()) {
    EngineLog().Debug(L"[%d.%3d] SetFileLen %I64d ", m_nTaskId, cid, length);
    SetFileLength(length);
  }
}

// The first server that tells its file's length decides.
bool CP2SPTask::ContradictsResumeData(uint32_t cid, int status) {
  const HttpLink* const link = m_pHttpMgr->FindLink(cid);
  // An error status or a missing length proves nothing about the file, so the flag stays set and a
  // later server decides.
  if (!m_bLengthUnconfirmed || !link || !IsSuccessStatus(status)) return false;
  const std::optional<uint64_t> length = link->connection->GetContentLength();
  if (!length) return false;
  m_bLengthUnconfirmed = false;
  // With 1000 bytes from the resume data, a server that tells 1000 confirms them, while one that
  // tells 1200 makes this true and the caller discards them.
  return *length != m_pPieceMgr->FileLen();
}

uint64_t CP2SPTask::LengthKnownOnlyToHttp() {
  // Zero means that there is nothing to set: either the task has its length already or the HTTP
  // side does not know it either.
  return m_pPieceMgr->FileLen() == 0 ? m_pHttpMgr->GetHttpInfo().file_length : 0;
}

void CP2SPTask::OnNotifyHttpData(uint32_t cid, uint64_t offset, Payload data) {
  if (IsMetaCid(cid)) return OnMetaData(offset, data.View());
  if (!m_bInit) {
    EngineLog().Error(L"[%d.%3d] 任务还没有初始化", m_nTaskId, cid);
    return;
  }
  if (!HasHttpMode()) return;

  // Worked out before WriteData takes the payload by move; afterwards the size could no longer be
  // relied on.
  const uint64_t end = offset + data.Size();
  if (HasStoppedHttp()) {
    DropHttp(cid, CloseReason::Stop);
    EngineLog().Info(L"[%d.%3d] m_nFinishStatus not working Delete ", m_nTaskId, cid);
  } else if (!IsContinueDownload()) {
    DropHttp(cid, CloseReason::Stop);
    EngineLog().Info(L"[%d.%3d] IsContinueDownload fail Delete ", m_nTaskId, cid);
  } else if (!m_pHttpMgr->OnNotifyHttpData(cid, offset, data.View())) {
    DropHttp(cid, CloseReason::HttpData);
    EngineLog().Info(L"[%d.%3d] OnNotifyHttpData fail Delete", m_nTaskId, cid);
  } else if (!WriteData(cid, offset, std::move(data))) {
    DropHttp(cid, CloseReason::MsgQueue);
    EngineLog().Error(L"[%d.%3d] 消息处理失败", m_nTaskId, cid);
  } else if (!m_pPieceMgr->WriteRange(cid, offset, end)) {
    // Read before DropHttp, which calls the piece manager again and could change the status.
    const PieceStatus status = m_pPieceMgr->Status();
    EngineLog().Info(L"[%d.%3d] WriteRange fail ErrorCode = %x, Delete ", m_nTaskId, cid, status);
    DropHttp(cid, CloseReason::PieceMgr, static_cast<uint32_t>(status));
    // RangeDone is the ordinary end of a connection that has delivered its range, so a successor
    // is started at once. After any other status the connection is just dropped.
    if (status == PieceStatus::RangeDone) {
      ConnectHttp();
      StartHttpRange();
    }
  }
}

void CP2SPTask::OnNotifyHttpClose(uint32_t cid, HttpCloseReason reason) {
  if (IsMetaCid(cid)) return OnMetaClose(reason);
  if (!HasHttpMode()) return;
  const auto code = static_cast<uint32_t>(reason);
  EngineLog().Info(L"[%d.%3d] Delete Reason = %u ", m_nTaskId, cid, code);
  // Comes before ProcHttpFail because ChangeAuthType still looks the connection up by its id.
  if (reason == HttpCloseReason::ProxyAuthFailed) OnHttpProxyRefusal(cid);

  TrackConnClose(cid, ConnectionKind::Http, CloseReason::HttpConn, code, m_pHttpMgr->GetCloseParam(cid));
  const HttpFailure failure = m_pHttpMgr->ProcHttpFail(cid, reason);
  // An address of 0 means that there is no host to hold the error against.
  if (failure.ip != 0) m_HostErrors.Add(failure.ip, code);
  // Gives up the connection's claim in the piece manager, so that its unfinished range is not left
  // tied to a dead connection.
  m_pPieceMgr->CancelCID(cid);
  ++m_nDnFailCount;
  m_HttpErrors.Count(failure.close_param, failure.http_status);
  HandleError(code);
  if (failure.http_status >= kHttpFirstError) {
    EngineLog().Error(L"[%d.%3d] Delete Reason = %u HttpCode = %d ", m_nTaskId, cid, code, failure.http_status);
  }
  // The server's file ends before the point at which the download was to go on.
  if (m_bLengthUnconfirmed && failure.http_status == kHttpRangeNotSatisfiable && !HasEnded()) DiscardResumeData();
}

void CP2SPTask::OnHttpProxyRefusal(uint32_t cid) {
  const std::optional<ProxyRecord> refused = m_pHttpMgr->ChangeAuthType(cid);
  // Without a refused record there is nothing to report or ask. A task that has ended must neither
  // fail again nor prompt for a password.
  if (!refused || HasEnded()) return;
  if (refused->auth_type == ProxyAuthType::Unsupported) {
    Fail(kTaskUnknownProxyAuth, kLineUnknownProxyAuth);
    EngineLog().Error(L"[%d.%3d] ErrorCode = %d ，未知的认证类型", m_nTaskId, cid, m_nErrorCode);
  } else {
    AskForProxyCredentials(*refused);
    EngineLog().Error(L"[%d.%3d] 代理认证失败", m_nTaskId, cid);
  }
}

void CP2SPTask::OnNotifyHttpRelease(uint32_t cid) {
  if (IsMetaCid(cid)) return OnNotifyTorrentRelease();
  if (!HasHttpMode()) return;
  EngineLog().Info(L"[%d.%3d] OnNotifyHttpRelease Delete ", m_nTaskId, cid);
  DropHttp(cid, CloseReason::Release);
}

void CP2SPTask::DropHttp(uint32_t cid, CloseReason reason, uint32_t code) {
  // The close is tracked first, then both managers drop the id. Leaving out either one would keep
  // a connection there that the other no longer knows.
  TrackConnClose(cid, ConnectionKind::Http, reason, code, 0);
  m_pHttpMgr->DeleteCid(cid);
  m_pPieceMgr->CancelCID(cid);
}
