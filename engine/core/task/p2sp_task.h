// One download: a file that is fetched from HTTP servers and peers, checked, given its final name and then seeded. Task
// thread only. The commands do nothing for a task that is not initialised; events must not be given to such a task.
//
// The code is divided by concern over the files p2sp_task*.cpp, which the comments below name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/disk/disk_request.h"
#include "engine/core/engine_records.h"
#include "engine/core/task/p2sp_task_fields.h"
#include "engine/core/task/task_error.h"

class CP2SPTask : private P2SPTaskFields {
 public:
  CP2SPTask() = default;
  CP2SPTask(const CP2SPTask&) = delete;
  CP2SPTask& operator=(const CP2SPTask&) = delete;
  virtual ~CP2SPTask() { Release(); }

  // Life and errors. Init answers 0 or the error code; a task can be finished, or have failed, right from its start.
  int Init(uint32_t task_id, const std::wstring& url, const std::wstring& path, uint32_t caller_value);
  bool Start();
  void Pause();
  void StopSeed();
  void RemoveTask();
  // False when the task was not initialised.
  bool Release();
  void SetError(int32_t code, int32_t line, FinishStatus status);
  // Fails the task, ends its HTTP work or only notes the code, as the code deserves.
  void HandleError(int32_t code);
  void OnProxyResult(bool cancelled);

  bool IsInitialised() const { return m_bInit; }
  uint32_t GetTaskId() const { return m_nTaskId; }
  int32_t GetErrorCode() const { return m_nErrorCode; }
  const std::wstring& GetPDownUrl() const { return m_TaskUrl.text; }
  const std::wstring& GetFilePath() const { return m_strFile; }
  const std::wstring& GetInfoHashHex() const { return m_TaskUrl.fileIdW; }
  Sha1Digest GetInfoHash() const;
  bool HasPeerMode() const { return m_bInit && (m_nMode & TASKMODE_PEER); }
  bool WaitsForProxyCredentials() const { return m_bInit && m_bProxyAuthWait; }

  // _report: each is false when it has nothing to tell.
  bool GetTaskInfo(P2SPTaskInfo& info);
  bool GetFinishMessage(std::span<wchar_t> buffer);
  bool ExportPeers(PeerExportRequest& request);
  bool GetPeerStats(PeerMgrStats& stats);

  // _tick: true when the task is still downloading.
  bool OnTick(bool new_second);

  // _http
  void OnNotifyDns(std::string_view host, std::span<const uint32_t> addresses, bool by_dns_proxy);
  void OnNotifyHttpConnect(uint32_t cid);
  void OnNotifyHttpHeader(uint32_t cid, int status);
  void OnNotifyHttpData(uint32_t cid, uint64_t offset, Payload data);
  void OnNotifyHttpClose(uint32_t cid, HttpCloseReason reason);
  void OnNotifyHttpRelease(uint32_t cid);

  // _peers
  void AddPeers(ByteSpan reply, uint32_t tracker_ip, uint16_t tracker_port, uint32_t cost_ms);
  void AcceptPeer(std::shared_ptr<CPeerConn> connection);
  void OnPeerHandshake(uint32_t cid);
  void OnPeerBitfield(uint32_t cid, ByteSpan bits);
  void OnPeerHave(uint32_t cid, uint32_t piece);
  void OnPeerInterested(uint32_t cid);
  void OnPeerUnchoke(uint32_t cid);
  void OnPeerPiece(uint32_t cid, uint32_t piece, uint32_t begin, Payload data);
  void OnPeerRequest(uint32_t cid, const PeerRequest& request);
  void OnPeerCancel(uint32_t cid, const PeerRequest& request);
  void OnPeerMetaData(uint32_t cid, ByteSpan torrent);
  void OnPeerMetaRequest(uint32_t cid);
  void OnPeerClose(uint32_t cid, uint32_t reason);
  void OnSeedDisconnect(uint32_t cid);
  void OnTrackerRelogin();

  // _disk
  void OnDiskOpen(bool ok, uint32_t error);
  void OnDiskError(uint32_t error);
  // `hash_checked` is false while the disk thread has no hashes; it then calls every complete piece good.
  void OnDiskPieceCheck(uint32_t piece, bool ok, uint32_t error, bool hash_checked);
  void OnDiskRead(uint32_t cid, uint64_t offset, bool ok, ByteSpan data, uint32_t error);
  void OnDiskFileHash(bool ok, uint32_t error);
  void OnDiskRename(bool ok, uint32_t error);

 private:
  bool HasHttpMode() const { return m_nMode & TASKMODE_HTTP; }
  bool IsHttpOnly() const { return m_nMode == TASKMODE_HTTP; }
  bool HasTorrent() const { return m_nTorrentState != TorrentState::None; }
  bool IsFinished() const { return m_nFinishStatus == FinishStatus::Finished; }
  bool HasFailed() const { return m_nFinishStatus == FinishStatus::Failed; }
  bool HasEnded() const { return m_nFinishStatus != FinishStatus::Running; }
  uint32_t AgeMs() const { return GetTickCount() - m_dwCreateTick; }

  int SetUp(const std::wstring& url);
  void CreateHttpMgr();
  void CreatePeerMgr();
  bool CreatePieceMgr();
  int TakeOverExistingTarget();
  int FailSetUp(int32_t code, int32_t line);
  void StartHttp();
  void DestroyManagers();
  void Fail(int32_t code, int32_t line) { SetError(code, line, FinishStatus::Failed); }
  void RecordError(int32_t code, int32_t line);
  void HandleHttpMgrError(HttpMgrError error);
  void AskForProxyCredentials(const ProxyRecord& refused);

  // _resume
  void LoadResumeFiles();
  bool LoadTorrentResume();
  bool LoadMemResume(const std::wstring& data_file);
  void SaveMemResume();
  void SaveTorrentResume();
  void DiscardResumeData();
  bool LoadTorrent(ByteSpan bytes, TorrentState source);
  void SetFileLength(uint64_t length);

  // _tick
  void OpenBackupZoneWhenSlow();
  void StartMetaWhenDue();
  void TickSeeding();
  // False once every piece is there; the first time, that starts the completion.
  bool IsContinueDownload();
  bool MayScheduleHttp();
  bool IsHttpDelayed() const;
  bool LeavesBandwidthToPeers();
  void ConnectHttp();
  void StartHttpRange();
  void KickHttp();
  void RequestSlices(uint32_t cid);

  // _peers
  // Whether one of the task's HTTP sources or the meta server may still tell the file's length.
  bool MayServerTellLength() const;
  // Whether the peers' torrents that are kept should wait for a server to tell the length.
  bool PeerTorrentsWait(uint32_t now = GetTickCount()) const;
  void KeepPeerTorrent(uint32_t cid, ByteSpan torrent);
  void LoadPeerTorrents();
  void ForgetPeerTorrents();

  // _http
  // Also once the meta connection is deleted: its last events must not count as those of a source.
  bool IsMetaCid(uint32_t cid) const { return cid == m_nMetaCid; }
  bool HasStoppedHttp() const { return HasEnded() || m_bHttpMgrFail; }
  bool ContradictsResumeData(uint32_t cid, int status);
  // 0 unless the HTTP manager has a length that the piece manager lacks.
  uint64_t LengthKnownOnlyToHttp();
  void OnHttpProxyRefusal(uint32_t cid);
  void DropHttp(uint32_t cid, CloseReason reason, uint32_t code = 0);

  // _meta
  bool StartMetaHttp();
  bool FailMetaStart(int32_t code, std::wstring_view log_format);
  void DeleteMetaHttp();
  void CloseMetaConnection();
  void OnMetaConnect();
  void OnMetaHeader(int status);
  void OnMetaData(uint64_t offset, ByteSpan data);
  void OnMetaComplete();
  void OnMetaClose(HttpCloseReason reason);
  void OnMetaProxyRefusal();
  void OnNotifyTorrentRelease();
  bool MetaChangeAuthType();
  ProxyAuthType PickAuthType(ProxyAuthType current) const;

  // _disk
  bool PostToDisk(DiskRequest request) const;
  bool EnsureFileOpen();
  bool WriteData(uint32_t cid, uint64_t offset, Payload data);
  bool ReadForPeer(uint32_t cid, uint64_t offset, uint32_t length);
  void SendPieceHashes(int32_t line_on_failure);
  void StartCompletion();
  void CheckFile();
  void Rename();
  void CloseFile(bool remove);
  void TrackDiskError(std::wstring_view tag, uint32_t error) const;

  // _report
  void LogSummary();

  // _track
  void TrackConnOpen(uint32_t cid, ConnectionKind kind);
  void TrackConnClose(uint32_t cid, ConnectionKind kind, CloseReason reason, uint32_t code, uint32_t parameter);
  void TrackProgress();
  void ReportStatistics();
  void SubmitTrackLog();
};
