// Picking a download up again, and saving what that takes.
#include <new>

#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"

void CP2SPTask::LoadResumeFiles() {
  if (!CFileMgr::IsFileExisting(m_strTempFile)) {
    m_pFileMgr->DeleteTorrentFile();
    m_pFileMgr->DeleteMemFile();
    // A torrent that was loaded for an old target is not fetched again, and the next run cannot resume without it.
    SaveTorrentResume();
  } else if (!LoadTorrentResume() && (m_nMode & TASKMODE_PEER)) {
    EngineLog().Error(L"[%d.] discard resume mem", m_nTaskId);
  } else {
    LoadMemResume(m_strTempFile);
  }
}

bool CP2SPTask::LoadTorrentResume() try {
  if (HasTorrent()) return true;
  const uint64_t size = IsFinished() ? 0 : m_pFileMgr->GetTorrentSize();
  if (size == 0 || size > kMaxTorrentSize) return false;

  Bytes torrent;
  if (const int error = m_pFileMgr->LoadTorrentFile(torrent, static_cast<int>(size))) {
    m_nLineNo = m_pFileMgr->LastLine();
    HandleError(error);
    return false;
  }
  if (LoadTorrent(torrent, TorrentState::ResumeFile)) return true;
  EngineLog().Error(L"[%d.] Torrent BAD! ErrorCode = %d ", m_nTaskId, m_pPieceMgr->Status());
  return false;
} catch (const std::bad_alloc&) {
  Fail(kTaskOutOfMemory, kLineTorrentFileMemory);
  EngineLog().Error(L"[%d.] Downlaod fail ErrorCode = %d ", m_nTaskId, m_nErrorCode);
  return false;
}

bool CP2SPTask::LoadMemResume(const std::wstring& data_file) try {
  const uint64_t size = IsFinished() ? 0 : m_pFileMgr->GetMemSize();
  ResumeMemFile saved;
  if (size == 0 || size > INT32_MAX || m_pFileMgr->LoadMemFile(saved, static_cast<int>(size)) != CFileMgr::kOk) {
    return false;
  }
  // A data file has its full length from the start, so one of another length is not the one that the bitmap describes.
  const uint64_t known_length = m_pPieceMgr->FileLen();
  if (saved.file_length == 0 || saved.file_length != GetFileLength(data_file)) return false;
  if (known_length != 0 && known_length != saved.file_length) return false;

  if (known_length == 0) {
    SetFileLength(saved.file_length);
    m_bLengthUnconfirmed = true;
  }
  m_pPieceMgr->RestoreBitfield(saved.bitmap);
  return true;
} catch (const std::bad_alloc&) {
  Fail(kTaskOutOfMemory, kLineMemFileMemory);
  EngineLog().Error(L"[%d.] Downlaod fail ErrorCode = %d ", m_nTaskId, m_nErrorCode);
  return false;
}

void CP2SPTask::SaveMemResume() {
  const FileGeometry& geometry = m_pPieceMgr->Geometry();
  if (IsFinished() || m_bDataSpoiled || m_pPieceMgr->IsLocked() || geometry.length == 0) return;
  m_pFileMgr->SetMemFile(m_pPieceMgr->Bitfield().Data(), geometry.piece_count, geometry.length);
}

void CP2SPTask::SaveTorrentResume() {
  if (HasTorrent() && m_nTorrentLen <= kMaxTorrentSize) m_pFileMgr->SaveTorrentFile(m_pPieceMgr->Torrent()->Raw());
}

// Only a task without peers gets here, and before it has written anything: the disk thread does not know it yet.
void CP2SPTask::DiscardResumeData() {
  EngineLog().Error(L"[%d.] discard resume mem", m_nTaskId);
  m_bLengthUnconfirmed = false;
  m_pFileMgr->DeleteMemFile();
  DeleteFileW(m_strTempFile.c_str());
  m_pHttpMgr->Uninit();
  CreateHttpMgr();
  CreatePeerMgr();
  CreatePieceMgr();
  StartHttp();
}

bool CP2SPTask::LoadTorrent(ByteSpan bytes, TorrentState source) {
  const TorrentOrigin origin = source == TorrentState::Peer ? TorrentOrigin::Peer : TorrentOrigin::Trusted;
  if (!m_pPieceMgr->LoadTorrentFromMemory(bytes, GetInfoHashHex(), origin)) return false;
  m_pHttpMgr->SetFileLen(m_pPieceMgr->FileLen());
  m_pPeerMgr->SetFileSize(m_pPieceMgr->FileLen());
  m_nTorrentState = source;
  m_nTorrentLen = bytes.size();
  m_PeerTorrents.clear();
  if (source != TorrentState::ResumeFile) SaveTorrentResume();
  return true;
}

void CP2SPTask::SetFileLength(uint64_t length) {
  if (!m_pPieceMgr->IsLocked()) m_pPieceMgr->SetFileLen(length);
  m_pPeerMgr->SetFileSize(length);
  if (m_pPieceMgr->FileLen() != 0) LoadPeerTorrents();
}
