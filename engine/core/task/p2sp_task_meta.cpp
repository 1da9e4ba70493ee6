// Fetching the task's torrent from the meta server.
#include <algorithm>
#include <new>

#include "common/text.h"
#include "deployment.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/http/http_status.h"
#include "engine/http/proxy/auth_challenge.h"
#include "engine/http/proxy/proxy_mgr.h"

namespace {

// Downloads the task's torrent over one HTTP connection, named by the file id, into a buffer sized
// from the response header, and loads it when the last byte is in. A torrent that arrives another
// way ends the fetch at its next connect, header or data event. m_pMetaConn marks a running
// attempt: its connection id and buffer are given up together with it. When a proxy refuses the
// login, the next scheme is chosen or credentials are asked for, and m_bMetaPending is set to keep
// the fetch wanted after the connection is gone.
constexpr size_t kFileIdLength = 40;
// 2097152 bytes; a body of exactly this size is still accepted.
constexpr uint64_t kMaxMetaSize = 0x200000;

}  // namespace

// True means that the torrent is already there or that an attempt is under way, not that the fetch
// has succeeded.
bool CP2SPTask::StartMetaHttp() {
  if (HasTorrent()) {
    EngineLog().Debug(L"[%d.] [Meta] http no need start", m_nTaskId);
    return true;
  }
  if (GetInfoHashHex().size() != kFileIdLength) return false;

  // A task that is paused and started again may still have its last attempt.
  CloseMetaConnection();
  m_pMetaConn = std::make_unique<HttpConnection>();
  const std::wstring url = Format(L"http://%s/%s.trt", deployment::kMetaHostW, ToUpper(GetInfoHashHex()));
  m_MetaProxy = CProxyMgr::Instance().GetProxyAddrW(url, deployment::kMetaHostW).value_or(ProxyRecord{});
  // This overwrites the previous id, which is why CloseMetaConnection has to release that one
  // first.
  m_nMetaCid = CCidAllocator::Instance().Allocate(ConnectionKind::Http);

  if (m_MetaProxy.IsUsed()) {
    CTrackLog::Instance().AddEventW(m_nTaskId, L"DETECTPXY", L"%s:%d-PType(%u)-AType(%u)", m_MetaProxy.host,
                                    m_MetaProxy.port, m_MetaProxy.kind, m_MetaProxy.auth_type);
    if (!m_pMetaConn->SetProxy(m_MetaProxy)) return FailMetaStart(kTaskMetaProxyFailed, L"[%d.] [Meta] SetProxy fail ");
  }
  if (!m_pMetaConn->Init(url, 0, m_nTaskId, m_nMetaCid)) {
    return FailMetaStart(kTaskMetaInitFailed, L"[%d.] [Meta] http init fail ");
  }
  if (!m_pMetaConn->AsyncConnect()) return FailMetaStart(kTaskMetaConnectFailed, L"[%d.] [Meta] AsyncConnect fail ");
  EngineLog().Info(L"[%d.%3d] [Meta] Http Start", m_nTaskId, m_nMetaCid);
  return true;
}

bool CP2SPTask::FailMetaStart(int32_t code, std::wstring_view log_format) {
  EngineLog().Error(log_format, m_nTaskId);
  // Closed before HandleError runs, so that MayServerTellLength no longer counts this attempt.
  CloseMetaConnection();
  HandleError(code);
  return false;
}

void CP2SPTask::DeleteMetaHttp() {
  if (!m_pMetaConn) return;
  CloseMetaConnection();
  EngineLog().Info(L"[%d.%3d] [Meta] Http delete", m_nTaskId, m_nMetaCid);
}

void CP2SPTask::CloseMetaConnection() {
  // The check keeps an id from being released twice. m_nMetaCid keeps its value afterwards, and
  // later log lines still print it.
  if (!m_pMetaConn) return;
  m_pMetaConn.reset();
  m_MetaBody = Bytes{};
  CCidAllocator::Instance().Release(m_nMetaCid);
}

void CP2SPTask::OnMetaConnect() {
  if (!m_pMetaConn || HasTorrent()) return DeleteMetaHttp();
  if (!m_pMetaConn->StartRequest(0, 0, HttpBodyMode::Download)) {
    EngineLog().Error(L"[%d.%3d] [Meta] Download fail", m_nTaskId, m_nMetaCid);
    DeleteMetaHttp();
  }
}

void CP2SPTask::OnMetaHeader(int status) {
  if (!m_pMetaConn) return;
  // A missing length becomes 0 and is refused below, because the buffer can only be sized from the
  // header.
  const uint64_t length = m_pMetaConn->GetContentLength().value_or(0);
  if (HasTorrent() || !IsSuccessStatus(status) || length == 0 || length > kMaxMetaSize) return DeleteMetaHttp();
  try {
    m_MetaBody.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    Fail(kTaskOutOfMemory, kLineMetaMemory);
    EngineLog().Error(L"[%d.%3d] [Meta] Download fail ErrorCode = %d ", m_nTaskId, m_nMetaCid, m_nErrorCode);
    DeleteMetaHttp();
  }
}

void CP2SPTask::OnMetaData(uint64_t offset, ByteSpan data) {
  if (!m_bInit) {
    EngineLog().Error(L"[%d.%3d] [Meta] NOT INIT ", m_nTaskId, m_nMetaCid);
  } else if (HasTorrent()) {
    EngineLog().Info(L"[%d.%3d] [Meta] 冗余http获取 off %d", m_nTaskId, m_nMetaCid, offset);
    DeleteMetaHttp();
  } else if (m_MetaBody.empty()) {
    EngineLog().Error(L"[%d.%3d] [Meta] Buffer is NULL ", m_nTaskId, m_nMetaCid);
    DeleteMetaHttp();
  } else if (offset > m_MetaBody.size() || data.size() > m_MetaBody.size() - offset) {
    EngineLog().Error(L"[%d.%3d] [Meta] Dataoffset is bigger than filelen ", m_nTaskId, m_nMetaCid);
    DeleteMetaHttp();
  } else {
    std::ranges::copy(data, m_MetaBody.begin() + static_cast<ptrdiff_t>(offset));
    // Only the end of the block is compared, not the bytes received so far, so this relies on the
    // body arriving in order.
    if (offset + data.size() == m_MetaBody.size()) OnMetaComplete();
  }
}

void CP2SPTask::OnMetaComplete() {
  // Taken out first, because DeleteMetaHttp empties m_MetaBody.
  const Bytes torrent = std::move(m_MetaBody);
  DeleteMetaHttp();
  if (LoadTorrent(torrent, TorrentState::MetaServer)) {
    EngineLog().Info(L"[%d.%3d] [Meta] load http ok. filesize: %u, pieces %d", m_nTaskId, m_nMetaCid,
                     m_pPieceMgr->FileLen(), m_pPieceMgr->Geometry().piece_count);
  } else {
    EngineLog().Error(L"[%d.%3d] [Meta] Load Http fail ErrorCode = %d ", m_nTaskId, m_nMetaCid, m_pPieceMgr->Status());
  }
}

void CP2SPTask::OnMetaClose(HttpCloseReason reason) {
  EngineLog().Error(L"[%d.%3d] [Meta] Error = %u  从HTTP下载失败！ ", m_nTaskId, m_nMetaCid, reason);
  // Must come before the connection is deleted, since PickAuthType reads the proxy's offers from
  // its response headers.
  if (m_pMetaConn && reason == HttpCloseReason::ProxyAuthFailed) OnMetaProxyRefusal();
  DeleteMetaHttp();
}

void CP2SPTask::OnMetaProxyRefusal() {
  // Nobody should be asked for a password on behalf of a task that has given up.
  if (HasEnded() && !IsFinished()) return;
  if (MetaChangeAuthType()) {
    m_bMetaPending = true;
  } else if (m_MetaProxy.auth_type == ProxyAuthType::Unsupported) {
    EngineLog().Error(L"[%d.%3d] [Meta] Auth type unknown", m_nTaskId, m_nMetaCid);
    // Recorded without failing the task, which can still get its torrent from peers.
    if (!HasEnded()) RecordError(kTaskUnknownProxyAuth, kLineMetaUnknownAuth);
  } else {
    AskForProxyCredentials(m_MetaProxy);
    m_bMetaPending = true;
    EngineLog().Error(L"[%d.%3d] [Meta] Proxy Auth fail ", m_nTaskId, m_nMetaCid);
  }
}

// True when there is another scheme to try.
bool CP2SPTask::MetaChangeAuthType() {
  if (m_MetaProxy.kind != ProxyKind::Http) return false;
  const ProxyAuthType next = PickAuthType(m_MetaProxy.auth_type);
  if (next == m_MetaProxy.auth_type) return false;
  // Stored even when it is Unsupported: the caller reads it to tell an unknown scheme from a
  // refused password.
  m_MetaProxy.auth_type = next;
  if (next == ProxyAuthType::Unsupported) return false;
  EngineLog().Info(L"[%d.] change Auth type = %d", m_nTaskId, next);
  CProxyMgr::Instance().SetAuthType(m_MetaProxy.host, m_MetaProxy.port, next);
  return true;
}

ProxyAuthType CP2SPTask::PickAuthType(ProxyAuthType current) const {
  using enum ProxyAuthType;
  // Basic is tried first, whatever the proxy offers. If Basic is refused and NTLM offered, the
  // next choice is NTLM; if only Basic is offered, the answer stays Basic, and the caller asks for
  // credentials.
  if (current != Basic && current != Ntlm && current != Negotiate) return Basic;
  const auto offers = [this](std::string_view scheme) {
    return m_pMetaConn->HasHeaderValue(kProxyAuthenticate, scheme);
  };
  // Without this line, a proxy that offers both schemes would send a refused Negotiate back to
  // NTLM instead of on to the credentials prompt.
  if (current == Negotiate && offers(kNegotiateScheme)) return Negotiate;
  if (offers(kNtlmScheme)) return Ntlm;
  if (offers(kNegotiateScheme)) return Negotiate;
  return offers(kBasicScheme) ? Basic : Unsupported;
}

void CP2SPTask::OnNotifyTorrentRelease() {
  EngineLog().Info(L"[%d.%3d] [Meta] OnNotifyTorrentRelease ", m_nTaskId, m_nMetaCid);
  DeleteMetaHttp();
}
