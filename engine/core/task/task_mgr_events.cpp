// Unpacks the events of the other threads and hands each to its task. An event without a task is dropped.
#include <vector>

#include "engine/core/task/p2sp_task.h"
#include "engine/core/task/task_mgr.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/peer/tracker/tracker.h"

namespace {

std::string_view TerminatedText(ByteSpan bytes) {
  const std::string_view text = AsText(bytes);
  return text.substr(0, text.find('\0'));
}

std::vector<uint32_t> Addresses(ByteSpan bytes) {
  std::vector<uint32_t> addresses;
  for (ByteReader in{bytes}; in.Remaining() >= sizeof(uint32_t);) addresses.push_back(in.U32Le());
  return addresses;
}

void RoutePeerEvent(CP2SPTask& task, KnlMsg& msg) {
  const auto cid = static_cast<uint32_t>(msg.p1);
  const PeerRequest slice{static_cast<uint32_t>(msg.p2), static_cast<uint32_t>(msg.p3),
                          static_cast<uint32_t>(msg.size)};
  switch (msg.type) {
    case EVT_PEER_BITFIELD:
      return task.OnPeerBitfield(cid, msg.data.View());
    case EVT_PEER_CANCEL:
      return task.OnPeerCancel(cid, slice);
    case EVT_PEER_INTERESTED:
      return task.OnPeerInterested(cid);
    case EVT_PEER_UNCHOKE:
      return task.OnPeerUnchoke(cid);
    case EVT_PEER_HANDSHAKE:
      return task.OnPeerHandshake(cid);
    case EVT_PEER_PIECE:
      return task.OnPeerPiece(cid, slice.index, slice.begin, std::move(msg.data));
    case EVT_PEER_REQUEST:
      return task.OnPeerRequest(cid, slice);
    case EVT_PEER_META_FILE:
      return task.OnPeerMetaData(cid, msg.data.View());
    case EVT_PEER_META_REQ:
      return task.OnPeerMetaRequest(cid);
    case EVT_PEER_HAVE:
      return task.OnPeerHave(cid, slice.index);
    case EVT_PEER_DISCONNECT:
      return task.OnPeerClose(cid, static_cast<uint32_t>(msg.p2));
    case EVT_PEER_SEED_DONE:
      return task.OnSeedDisconnect(cid);
    default:
      return;
  }
}

}  // namespace

void CTaskMgr::__on_http(KnlMsg& msg) {
  if (msg.type == HttpMsgProxyAuth) return OnProxyAuth(msg.data.View());
  CP2SPTask* const task = FindTask(msg.task_id);
  // Data is the one event whose handler says so when it comes to a task that is not set up.
  if (!task || !(task->IsInitialised() || msg.type == HttpMsgData)) return;
  const auto cid = static_cast<uint32_t>(msg.p1);
  switch (msg.type) {
    case HttpMsgDns:
      return task->OnNotifyDns(TerminatedText(msg.data.View()), Addresses(msg.data2.View()), msg.p1 != 0);
    case HttpMsgConnected:
      return task->OnNotifyHttpConnect(cid);
    case HttpMsgHeader:
      return task->OnNotifyHttpHeader(cid, static_cast<int>(msg.p2));
    case HttpMsgData:
      return task->OnNotifyHttpData(cid, msg.p2, std::move(msg.data));
    case HttpMsgClosed:
      return task->OnNotifyHttpClose(cid, static_cast<HttpCloseReason>(msg.p2));
    case HttpMsgRelease:
      return task->OnNotifyHttpRelease(cid);
    default:
      return;
  }
}

void CTaskMgr::OnProxyAuth(ByteSpan record) {
  const std::optional<ProxyCredential> credential = ReadProxyCredential(record);
  if (!credential) return;
  const bool cancelled = CProxyMgr::Instance().ApplyCredential(*credential);
  for (const auto& [id, task] : tasks_) {
    if (task->WaitsForProxyCredentials()) task->OnProxyResult(cancelled);
  }
}

void CTaskMgr::__on_p2p(KnlMsg& msg) {
  switch (msg.type) {
    case EVT_TRACKER_PEERS:
      return __on_tracker_peers(msg);
    case EVT_TRACKER_NOTIFY:
      return __on_tracker_notify(msg);
    case EVT_PEER_INCOMING:
      return __on_peer_handshake(msg);
    case EVT_TRACKER_LOGIN:
      for (const auto& [id, task] : tasks_) {
        if (task->HasPeerMode()) task->OnTrackerRelogin();
      }
      return;
    case KNL_FIND_TASK_BY_HASH:
      return AnswerCall<Sha1Digest>(msg, [this](auto& info_hash) { return FindTaskIdByHash(info_hash); });
    default:
      if (CP2SPTask* task = FindInitialisedTask(msg.task_id)) RoutePeerEvent(*task, msg);
  }
}

void CTaskMgr::__on_tracker_peers(const KnlMsg& msg) {
  if (CP2SPTask* task = FindInitialisedTask(msg.task_id)) {
    task->AddPeers(msg.data.View(), static_cast<uint32_t>(msg.p1), static_cast<uint16_t>(msg.p2),
                   static_cast<uint32_t>(msg.p3));
  }
}

void CTaskMgr::__on_tracker_notify(const KnlMsg& msg) {
  if (CP2SPTask* task = FindTaskByHash(msg.data2.View())) task->AddPeers(msg.data.View(), 0, 0, 0);
}

void CTaskMgr::__on_peer_handshake(KnlMsg& msg) {
  auto connection = std::static_pointer_cast<CPeerConn>(std::move(msg.attachment));
  CP2SPTask* const task = msg.task_id != 0 ? FindInitialisedTask(msg.task_id) : FindTaskByHash(msg.data2.View());
  if (task) {
    task->AcceptPeer(std::move(connection));
  } else {
    CTracker::Instance().PostReleaseConnection([connection = std::move(connection)] { connection->CloseTransport(); });
  }
}

CP2SPTask* CTaskMgr::FindTaskByHash(ByteSpan info_hash) const {
  ByteReader in{info_hash};
  const int task_id = FindTaskIdByHash(in.Array<sizeof(Sha1Digest)>());
  return in.Ok() && task_id > 0 ? FindTask(task_id) : nullptr;
}

CP2SPTask* CTaskMgr::FindInitialisedTask(uint32_t task_id) const {
  CP2SPTask* const task = FindTask(task_id);
  return task && task->IsInitialised() ? task : nullptr;
}

void CTaskMgr::__on_disk(const KnlMsg& msg) {
  CP2SPTask* const task = FindInitialisedTask(msg.task_id);
  if (!task) return;
  const auto p1 = static_cast<uint32_t>(msg.p1);
  const auto p2 = static_cast<uint32_t>(msg.p2);
  const auto p3 = static_cast<uint32_t>(msg.p3);
  switch (msg.type) {
    case EVT_DISK_OPEN:
      return task->OnDiskOpen(p1 != 0, p2);
    case EVT_DISK_ERROR:
      return task->OnDiskError(p3);
    case EVT_DISK_PIECE_VERIFIED:
      return task->OnDiskPieceCheck(p1, p2 != 0, p3, msg.size != 0);
    case EVT_DISK_READ:
      return task->OnDiskRead(p1, msg.p2, p3 != 0, msg.data.View(), static_cast<uint32_t>(msg.size));
    case EVT_DISK_RENAME:
      return task->OnDiskRename(p1 != 0, p2);
    case EVT_DISK_FILE_HASH:
      return task->OnDiskFileHash(p1 != 0, p2);
    default:
      return;
  }
}
