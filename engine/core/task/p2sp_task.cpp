// A task's life, from its set-up to its release, and its errors.
#include "engine/core/task/p2sp_task.h"

#include <new>

#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/convert.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/peer/tracker/tracker.h"

int CP2SPTask::Init(uint32_t task_id, const std::wstring& url, const std::wstring& path, uint32_t caller_value) {
  static_cast<P2SPTaskFields&>(*this) = {};
  // At this level so that every log has it.
  EngineLog().Error(L"[%d.] URL = %s File=%s", task_id, url, path);
  m_nTaskId = task_id;
  m_nCallerValue = caller_value;
  m_strFile = path;
  m_strTempFile = path + L".P2P";

  if (const int error = SetUp(url)) return error;
  if (CFileMgr::IsFileExisting(m_strFile)) {
    const int error = TakeOverExistingTarget();
    if (error != 0 || m_bInit) return error;
  }
  LoadResumeFiles();
  if (m_TaskUrl.trackMode == 0 || m_TaskUrl.trackMode == 1) CTrackLog::Instance().AddRecord(m_nTaskId);
  m_bInit = true;
  return 0;
}

int CP2SPTask::SetUp(const std::wstring& url) {
  if (!m_TaskUrl.Parse(url.c_str())) {
    EngineLog().Error(L"[%d.] ErrorCode = %d PDownURL = %s，解析地址失败", m_nTaskId, kTaskBadUrl, url);
    return FailSetUp(kTaskBadUrl, kLineBadUrl);
  }
  m_nMode = m_TaskUrl.modeFlags;
  CreateHttpMgr();
  CreatePeerMgr();
  if (!CreatePieceMgr()) {
    EngineLog().Error(L"[%d.] ErrorCode = %d，分片管理初始化失败，下载失败", m_nTaskId, kTaskBadFileSize);
    return FailSetUp(kTaskBadFileSize, kLineBadFileSize);
  }
  try {
    m_pFileMgr = std::make_unique<CFileMgr>(m_strFile, m_nTaskId);
  } catch (const std::bad_alloc&) {
    EngineLog().Error(L"[%d.] ErrorCode = %d，内存不足，下载失败！", m_nTaskId, kTaskOutOfMemory);
    return FailSetUp(kTaskOutOfMemory, kLineFileMgrMemory);
  }
  return 0;
}

void CP2SPTask::CreateHttpMgr() {
  m_pHttpMgr = std::make_unique<HttpMgr>();
  m_pHttpMgr->SetDeleteObserver([this](uint32_t cid) { m_pPieceMgr->CancelCID(cid); });
  if (HasHttpMode()) m_pHttpMgr->Init(m_nTaskId);
}

void CP2SPTask::CreatePeerMgr() {
  m_pPeerMgr = std::make_unique<CPeerMgr>();
  // Else a stranger who connects again and again would pile up records.
  m_pPeerMgr->SetCloseHandler([this](uint32_t cid) { m_pPieceMgr->CancelCID(cid); });
  if (!(m_nMode & TASKMODE_PEER)) return;
  m_pPeerMgr->Init(m_TaskUrl.fileIdW, m_TaskUrl.fileSize, m_nTaskId, m_TaskUrl.maxPeers);
  m_pPeerMgr->SetMetaRequestBudget(ActivePolicy[Policy::P2PTORRENTNUM]);
}

bool CP2SPTask::CreatePieceMgr() {
  m_pPieceMgr = std::make_unique<PieceMgr>(m_nTaskId);
  m_pPieceMgr->SetMinSplit(ActivePolicy[Policy::HTTPMINPIECE]);
  return m_TaskUrl.fileSize == 0 || m_pPieceMgr->SetFileLen(m_TaskUrl.fileSize);
}

// Either settles the task's fate, and then leaves it initialised or gives an error, or clears the way for a download.
int CP2SPTask::TakeOverExistingTarget() {
  const bool peer_mode = m_nMode & TASKMODE_PEER;
  if (peer_mode && LoadTorrentResume() && LoadMemResume(m_strFile)) {
    m_bInit = true;
    SetError(kTaskOk, kLineFoundComplete, FinishStatus::Finished);
  } else if (peer_mode && m_TaskUrl.seedOnly == 1) {
    m_bInit = true;
    CTracker::Instance().DelShare(m_nTaskId, GetInfoHash());
    EngineLog().Error(L"[%d.] ErrorCode = %d, 种子文件不存在 %s", m_nTaskId, kTaskNothingToSeed, m_strFile);
    Fail(kTaskNothingToSeed, kLineNothingToSeed);
  } else if (!DeleteFileW(m_strFile.c_str()) && CFileMgr::IsFileExisting(m_strFile)) {
    EngineLog().Error(L"[%d.] FileName=%s  ErrorCode= %d，无法删除文件，下载失败", m_nTaskId, m_strFile,
                      kTaskCannotDeleteTarget);
    return FailSetUp(kTaskCannotDeleteTarget, kLineDeleteTarget);
  }
  return 0;
}

int CP2SPTask::FailSetUp(int32_t code, int32_t line) {
  Fail(code, line);
  DestroyManagers();
  return code;
}

bool CP2SPTask::Start() {
  if (!m_bInit) return false;
  if (IsFinished()) {
    EngineLog().Info(L"[%d.] FileName = %s", m_nTaskId, m_strFile);
    if (!CFileMgr::IsFileExisting(m_strFile)) {
      EngineLog().Error(L"[%d.] File = %s ，文件不存在，重新初始化", m_nTaskId, m_strFile);
      const std::wstring url = m_TaskUrl.text;
      const std::wstring path = m_strFile;
      RemoveTask();
      Release();
      if (Init(m_nTaskId, url, path, m_nCallerValue) != 0) return false;
    }
  }
  m_dwStartTick = GetTickCount();
  CTrackLog::Instance().Begin(m_nTaskId);

  if (HasHttpMode()) StartHttp();
  if (HasPeerMode()) {
    m_bMetaPending = true;
    m_pPeerMgr->Start();
  }
  EngineLog().Info(L"[%d.] Task Start", m_nTaskId);
  m_nState = TaskState::Started;
  return true;
}

// The piece manager's length is that of the task URL, or what resume data, a torrent or a server has told since.
void CP2SPTask::StartHttp() {
  HandleHttpMgrError(
      m_pHttpMgr->Start(m_TaskUrl.httpUrls, m_TaskUrl.httpConnLimit, m_TaskUrl.urlOrder != 0, m_pPieceMgr->FileLen()));
}

void CP2SPTask::Pause() {
  if (!m_bInit) return;
  ReportStatistics();
  SaveMemResume();
  if (HasPeerMode()) {
    SaveTorrentResume();
    if (!IsFinished()) {
      CTracker::Instance().DelShare(m_nTaskId, GetInfoHash());
      m_pPeerMgr->Stop();
    }
  }
  if (HasHttpMode()) m_pHttpMgr->Pause();
  if (!IsFinished()) m_pPieceMgr->ClearCids();
  ForgetPeerTorrents();
  m_nState = TaskState::Stopped;
  EngineLog().Info(L"[%d.] Task Pause", m_nTaskId);
  SubmitTrackLog();
}

void CP2SPTask::StopSeed() {
  if (!m_bInit) return;
  if (HasPeerMode()) {
    CTracker::Instance().DelShare(m_nTaskId, GetInfoHash());
    m_pPeerMgr->Stop();
  }
  if (HasHttpMode()) m_pHttpMgr->Stop();
  CloseFile(/*remove=*/false);
  m_pPieceMgr->ClearCids();
  EngineLog().Info(L"[%d.] StopSeed", m_nTaskId);
  m_nState = TaskState::Stopped;
}

void CP2SPTask::RemoveTask() {
  if (!m_bInit) return;
  if (HasPeerMode()) {
    CTracker::Instance().DelShare(m_nTaskId, GetInfoHash());
    m_pFileMgr->DeleteTorrentFile();
  }
  if (HasHttpMode()) m_pHttpMgr->Stop();
  CloseFile(/*remove=*/!IsFinished());
  // The disk thread deletes only a file that it has open.
  if (!IsFinished()) DeleteFileW(m_strTempFile.c_str());
  m_pFileMgr->DeleteMemFile();
  m_pPieceMgr->ClearCids();
  EngineLog().Info(L"[%d.] RemoveTask", m_nTaskId);
  m_nState = TaskState::Stopped;
}

bool CP2SPTask::Release() {
  if (!m_bInit) return false;
  ReportStatistics();
  DestroyManagers();
  CloseMetaConnection();
  m_strFile.clear();
  m_strTempFile.clear();
  SubmitTrackLog();
  m_bInit = false;
  return true;
}

// The piece manager goes last, as the other managers tell it of the connections that they close.
void CP2SPTask::DestroyManagers() {
  m_pFileMgr.reset();
  if (m_pHttpMgr) m_pHttpMgr->Uninit();
  m_pHttpMgr.reset();
  m_pPeerMgr.reset();
  m_pPieceMgr.reset();
}

Sha1Digest CP2SPTask::GetInfoHash() const {
  Sha1Digest hash{};
  HexToHash(GetInfoHashHex(), hash);
  return hash;
}

void CP2SPTask::SetError(int32_t code, int32_t line, FinishStatus status) {
  RecordError(code, line);
  m_nFinishStatus = status;
  ForgetPeerTorrents();
  TrackProgress();
}

void CP2SPTask::RecordError(int32_t code, int32_t line) {
  m_nErrorCode = code;
  m_nLineNo = line;
}

void CP2SPTask::HandleError(int32_t code) {
  if (HasEnded()) return;
  m_nErrorCode = code;
  if (IsFatalTaskError(code)) {
    Fail(code, kLineFatalError);
    EngineLog().Error(L"[%d.] Downlaod fail ErrorCode = %d ", m_nTaskId, code);
  } else if (code == kTaskNoUsableSource || code == kTaskConnectionFailed) {
    m_bHttpMgrFail = true;
    if (IsHttpOnly()) {
      Fail(code, kLineNoHttpSource);
      EngineLog().Error(L"[%d.] Download fail ErrorCode = %d", m_nTaskId, code);
    } else {
      EngineLog().Error(L"[%d.] httpMrg Downlaod fail ErrorCode = %d ", m_nTaskId, code);
    }
  }
}

void CP2SPTask::HandleHttpMgrError(HttpMgrError error) {
  if (error == HttpMgrError::None || HasEnded()) return;
  m_nLineNo = m_pHttpMgr->GetErrorLine();
  HandleError(static_cast<int32_t>(error));
}

void CP2SPTask::AskForProxyCredentials(const ProxyRecord& refused) {
  // The caller's value is the window that is to own the dialog.
  CProxyMgr::Instance().NotifyWinPop(m_nTaskId, refused, reinterpret_cast<HWND>(m_nCallerValue));
  m_bProxyAuthWait = true;
}

void CP2SPTask::OnProxyResult(bool cancelled) {
  if (!m_bInit) return;
  if (cancelled) {
    if (!HasEnded()) SetError(kTaskOk, kLineProxyCancelled, FinishStatus::ProxyCancelled);
    // Another attempt at the torrent would only bring the dialog back.
    m_bMetaPending = false;
  }
  m_pHttpMgr->DetectProxies(m_TaskUrl.httpUrls);
  m_bProxyAuthWait = false;
}
