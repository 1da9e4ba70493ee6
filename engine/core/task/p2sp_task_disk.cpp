// What a task asks of the disk thread, and what it does with the answers.
#include <new>

#include "engine/core/disk/disk_scheduler.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"

// Turns a task's opens, writes, reads and closing steps into requests for the disk scheduler, each
// stamped with the task id, and handles the results that come back through the OnDisk methods. The
// file is opened on demand, and the torrent's piece hashes follow the first write or read made
// once there is a torrent. Completion runs from StartCompletion, through CheckFile and
// OnDiskFileHash if the whole file needs checking, to Rename and OnDiskRename, which marks the
// task finished. m_bCompleting ties these steps together: a failed piece clears it, and a file
// verdict that comes later is ignored.
bool CP2SPTask::PostToDisk(DiskRequest request) const {
  request.task_id = m_nTaskId;
  return CDiskScheduler::Instance().Post(std::move(request));
}

// True means that the open request was posted, not that the file is open; a failure turns up later
// in OnDiskOpen. While the length is 0 nothing is posted, and a failed post leaves the flag false,
// so the next call tries again.
bool CP2SPTask::EnsureFileOpen() {
  const uint64_t length = m_pPieceMgr->FileLen();
  if (m_bDiskOpen || length == 0) return m_bDiskOpen;
  if (IsFinished()) {
    m_bDiskOpen = PostToDisk({.type = DiskRequestType::OpenForSeeding, .value = length, .text = m_strFile});
  } else {
    m_bDiskOpen = PostToDisk({.type = DiskRequestType::OpenForWriting, .value = length, .text = m_strTempFile});
  }
  return m_bDiskOpen;
}

bool CP2SPTask::WriteData(uint32_t cid, uint64_t offset, Payload data) {
  const size_t wanted = m_pPieceMgr->WantedLength(cid, offset, data.Size());
  if (wanted < data.Size()) data = Payload{data.View().first(wanted)};
  if (!EnsureFileOpen() || !PostToDisk({.type = DiskRequestType::Write, .value = offset, .data = std::move(data)})) {
    return false;
  }
  // The result is not passed on, because the write is already posted. If the hashes could not be
  // sent, m_bHashesSent stays false and the next write or read tries again.
  SendPieceHashes(kLineHashesForWriteMemory);
  return true;
}

bool CP2SPTask::ReadForPeer(uint32_t cid, uint64_t offset, uint32_t length) {
  if (!EnsureFileOpen() ||
      !PostToDisk({.type = DiskRequestType::Read, .value = offset, .size = length, .cookie = cid})) {
    return false;
  }
  SendPieceHashes(kLineHashesForReadMemory);
  return true;
}

void CP2SPTask::SendPieceHashes(int32_t line_on_failure) try {
  if (m_bHashesSent || !HasTorrent()) return;
  m_bHashesSent =
      PostToDisk({.type = DiskRequestType::SetPieceHashes, .data = Payload{m_pPieceMgr->Torrent()->PieceHashBytes()}});
} catch (const std::bad_alloc&) {
  Fail(ERROR_NOT_ENOUGH_MEMORY, line_on_failure);
}

// A file with an id gets its name only when all of it has been checked against that id in this run.
void CP2SPTask::StartCompletion() {
  SaveMemResume();
  // Both halves are needed: with the hashes applied but 3 pieces still counted as restored, the
  // whole file is checked.
  const bool all_pieces_checked = m_bHashesApplied && m_pPieceMgr->Counters().restored == 0;
  if (!GetInfoHashHex().empty() && !all_pieces_checked) {
    CheckFile();
    EngineLog().Info(L"[%d.] CheckFile Start ", m_nTaskId);
  } else {
    Rename();
    EngineLog().Info(L"[%d.] Rename start ", m_nTaskId);
  }
  m_bCompleting = true;
}

void CP2SPTask::CheckFile() {
  if (EnsureFileOpen()) PostToDisk({.type = DiskRequestType::CheckFile, .text = GetInfoHashHex()});
}

void CP2SPTask::Rename() {
  if (EnsureFileOpen()) PostToDisk({.type = DiskRequestType::Rename, .text = m_strFile});
}

void CP2SPTask::CloseFile(bool remove) { PostToDisk({.type = DiskRequestType::Close, .value = remove}); }

void CP2SPTask::OnDiskOpen(bool ok, uint32_t error) {
  if (ok) return;
  EngineLog().Error(L"[%d.] ErrorCode = %u ，创建文件失败！", m_nTaskId, error);
  Fail(error, kLineDiskOpen);
  TrackDiskError(L"DISKOP", error);
}

void CP2SPTask::OnDiskError(uint32_t error) {
  EngineLog().Error(L"[%d.] ErrorCode = %u ，磁盘写数据失败！", m_nTaskId, error);
  Fail(error, kLineDiskWrite);
  TrackDiskError(L"DISKWT", error);
}

void CP2SPTask::OnDiskPieceCheck(uint32_t piece, bool ok, uint32_t error, bool hash_checked) {
  if (ok) {
    if (hash_checked) m_bHashesApplied = true;
    if (HasPeerMode()) m_pPeerMgr->BroadcastHave(piece);
    m_pPieceMgr->OnPieceVerified(piece);
    return;
  }
  // A bad piece is only recorded here, and never over an earlier failure; the task fails further
  // down, once the piece is hopeless.
  if (!HasFailed()) RecordError(error, kLinePieceCheck);
  m_pPieceMgr->OnPieceFailed(piece);
  EngineLog().Error(L"[%d.] Index = %u ErrorCode = %d ，校验数据失败！", m_nTaskId, piece, error);
  m_nBadPieceBytes += m_pPieceMgr->Geometry().piece_size;
  TrackDiskError(L"DISKCHK", error);
  // The hashes can arrive with the last bytes. The piece is then fetched again and the pending whole-file check is
  // void.
  m_bCompleting = false;
  if (!HasEnded() && m_pPieceMgr->IsHopeless(piece)) Fail(ERROR_CRC, kLinePieceCheck);
}

void CP2SPTask::OnDiskRead(uint32_t cid, uint64_t offset, bool ok, ByteSpan data, uint32_t error) {
  const uint32_t piece_size = m_pPieceMgr->Geometry().piece_size;
  if (ok) {
    // With pieces of 262144 bytes, offset 600000 is piece 2, byte 75712. A piece size of 0 would
    // make the division undefined.
    if (piece_size != 0) m_pPeerMgr->SendPiece(cid, offset / piece_size, offset % piece_size, data);
  } else if (!HasFailed()) {
    EngineLog().Error(L"[%d.] ErrorCode = %u 读数据失败！", m_nTaskId, error);
    RecordError(error, kLineDiskRead);
    TrackDiskError(L"DISKRD", error);
  }
}

void CP2SPTask::OnDiskFileHash(bool ok, uint32_t error) {
  if (!m_bCompleting || HasFailed()) return;
  if (ok) return Rename();
  Fail(error, kLineFileCheck);
  EngineLog().Error(L"[%d.] ErrorCode = %u ，下载完毕后全文校验失败！", m_nTaskId, error);
  TrackDiskError(L"DISKHSH", error);
  m_bDataSpoiled = true;
  m_pFileMgr->DeleteMemFile();
}

void CP2SPTask::OnDiskRename(bool ok, uint32_t error) {
  if (!ok) {
    EngineLog().Error(L"[%d.] ErrorCode = %u ，下载完毕后改名失败！", m_nTaskId, error);
    Fail(error, kLineRename);
    TrackDiskError(L"DISKRNM", error);
  } else if (!HasFailed()) {
    // A rename that succeeds after the task has failed does not turn it into a finished one.
    SetError(kTaskOk, kLineRenamed, FinishStatus::Finished);
    if (IsHttpOnly()) m_pFileMgr->DeleteMemFile();
  }
  LogSummary();
}

void CP2SPTask::TrackDiskError(std::wstring_view tag, uint32_t error) const {
  CTrackLog::Instance().AddEventW(m_nTaskId, tag, L"%u-%s", error, m_strTempFile);
}
