// Everything that a CP2SPTask knows. It is a base of its own so that a task can start afresh with one assignment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/disk/file_mgr.h"
#include "engine/core/p2sp_task_info.h"
#include "engine/core/piece/piece_mgr.h"
#include "engine/core/task/task_counters.h"
#include "engine/core/util/task_url.h"
#include "engine/http/http_mgr.h"
#include "engine/peer/wire/peer_mgr.h"

// Where the task's torrent came from.
enum class TorrentState : int32_t { None = 0, ResumeFile = 1, Peer = 2, MetaServer = 3 };

// How the last host name was resolved.
enum class DnsMode : int32_t { Local = 0, DnsProxy = 1, NotYet = 2 };

struct P2SPTaskFields {
  bool m_bInit = false;
  uint32_t m_nTaskId = 0;
  uint32_t m_nCallerValue = 0;
  TaskUrl m_TaskUrl;
  uint32_t m_nMode = TASKMODE_PEER | TASKMODE_HTTP;
  std::wstring m_strFile;
  std::wstring m_strTempFile;  // the data file's name until it is complete

  // All four exist while the task is initialised, whatever its mode.
  std::unique_ptr<PieceMgr> m_pPieceMgr;
  std::unique_ptr<CFileMgr> m_pFileMgr;
  std::unique_ptr<HttpMgr> m_pHttpMgr;
  std::unique_ptr<CPeerMgr> m_pPeerMgr;

  TaskState m_nState = TaskState::Created;
  FinishStatus m_nFinishStatus = FinishStatus::Running;
  int32_t m_nErrorCode = 0;
  int32_t m_nLineNo = 0;
  bool m_bHttpMgrFail = false;
  bool m_bProxyAuthWait = false;

  uint32_t m_dwCreateTick = GetTickCount();
  uint32_t m_dwLastTick = m_dwCreateTick;
  uint32_t m_dwStartTick = 0;

  bool m_bShared = false;
  int32_t m_nSeedTicks = 0;
  // Peers that would have been asked for slices, had the disk not been behind.
  std::set<uint32_t> m_WaitingPeers;

  // The torrent itself is with the piece manager.
  TorrentState m_nTorrentState = TorrentState::None;
  uint32_t m_nTorrentLen = 0;
  // Peers' torrents that wait for a server to tell the length, in the order they came, one for each length claimed.
  std::vector<std::pair<uint64_t, Bytes>> m_PeerTorrents;
  // When the first of them came.
  std::optional<uint32_t> m_dwPeerTorrentTick;

  bool m_bMetaPending = false;
  std::unique_ptr<HttpConnection> m_pMetaConn;
  uint32_t m_nMetaCid = 0;
  ProxyRecord m_MetaProxy;
  Bytes m_MetaBody;

  bool m_bDiskOpen = false;
  bool m_bHashesSent = false;
  // The disk thread has reported a piece that it checked, so its verdicts on all earlier pieces are in too.
  bool m_bHashesApplied = false;
  bool m_bCompleting = false;
  // The length is known only from the ".mem" file; the server may have another file by now.
  bool m_bLengthUnconfirmed = false;
  // The whole file failed its check, so nothing of it is worth resuming.
  bool m_bDataSpoiled = false;

  int32_t m_nDnCount = 0;
  int32_t m_nHttpNum = 0;
  int32_t m_nDnFailCount = 0;
  int32_t m_nDnsIpCount = 0;
  DnsMode m_nDnsMode = DnsMode::NotYet;
  HttpErrorCounts m_HttpErrors;
  HostErrorRing m_HostErrors;
  uint64_t m_nBadPieceBytes = 0;
};
