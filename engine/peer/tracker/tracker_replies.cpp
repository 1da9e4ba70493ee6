// CTracker: what it hears.
#include <algorithm>

#include "engine/core/log/engine_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/ip_address.h"
#include "engine/peer/nat/discovery_times.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"

void CTracker::OnUdpDatagram(ByteSpan datagram, const sockaddr_in& sender) {
  if (IsUtpDatagram(datagram)) {
    if (UtpReceiver* utp = utp_) utp->OnUtpDatagram(datagram, sender);
  } else if (session_.trusted_ips.contains(HostIp(sender))) {
    OnTrackerDatagram(datagram, sender);
  }
}

void CTracker::OnTrackerDatagram(ByteSpan datagram, const sockaddr_in& sender) {
  const std::optional<TrackerHeader> header = ParseTrackerHeader(datagram);
  if (!header || !HasAllFields(header->command, datagram)) return;

  const Answered request = TakeAnsweredRequest(*header);
  switch (header->command) {
    case TRACKER_CMD_LOGIN:
      return OnLoginReply(*ParseLoginReply(datagram));
    case TRACKER_CMD_LOGIN_STATE:
      return OnLoginState(*ParseLoginState(datagram));
    case TRACKER_CMD_SHARE:
    case TRACKER_CMD_DEL_SHARE: {
      const TrackerAck ack = *ParseTrackerAck(datagram);
      EngineLog().Info(
          header->command == TRACKER_CMD_SHARE ? L"[%d.] share %s result %d" : L"[%d.] del_share %s result %d",
          request.task_id, HashToHex(ack.info_hash), ack.result);
      return;
    }
    case TRACKER_CMD_NOTIFY:
      return OnNotify(*ParseNotify(datagram));
    case TRACKER_CMD_GETPEER:
      return OnPeerList(datagram, sender, request);
    case TRACKER_CMD_PASSIVE_CONNECT:
      return OnPassiveConnectAck(header->sequence, ParseTrackerAck(datagram)->result);
    default:
      return;
  }
}

CTracker::Answered CTracker::TakeAnsweredRequest(const TrackerHeader& reply) {
  const auto is_answered = [&](const Request& request) { return request.Header().sequence == reply.sequence; };
  std::deque<Request>* queue = &session_.requests;
  // A GETPEER is offered to the tunnel while it is still parked, and the agent may be quicker than the next tick.
  if (reply.command == TRACKER_CMD_GETPEER && std::ranges::any_of(session_.parked, is_answered)) {
    queue = &session_.parked;
  }
  const auto request = std::ranges::find_if(*queue, is_answered);
  if (request == queue->end()) return {};

  const uint32_t now = clock_();
  const Answered answered{request->task_id, now - request->last_send};
  session_.last_heard_tick = session_.keep_alive_tick = now;
  queue->erase(request);
  return answered;
}

void CTracker::OnLoginReply(const TrackerLoginReply& reply) {
  DiscoveryTimes.FinishTRLoginTime = clock_();
  switch (reply.result) {
    case LoginResult::Accepted:
    case LoginResult::AcceptedToo:
      return OnLoginAccepted(reply);
    case LoginResult::PeerIdTaken:
      EngineLog().Info(L"PeerId Exist, ReLogin");
      MakePeerId();
      Relogin();
      break;
    case LoginResult::Redirect:
      SetServer(reply.ip, reply.port);
      Relogin();
      EngineLog().Info(L"ReDirect Server ,Relogin");
      break;
  }
  logged_in_ = false;
}

void CTracker::OnLoginAccepted(const TrackerLoginReply& reply) {
  if (logged_in_.exchange(true)) return;
  wan_address_.Set(HostAddress(reply.ip, reply.port));
  EngineLog().Info(L"Login success, WAN %s:%d  LAN %s:%d  peerid: %s", DottedIp(reply.ip), reply.port,
                   IpToString(EngineLanIp), EngineListenPort.load(), AsText(EnginePeerId.Get()));
  // UDP evidently gets through, so the network may have come up since the detection failed.
  if (!IsNatTypeKnown(EngineNatType)) {
    GetLocalIp();
    CStunClient::Instance().Start(/*from_login=*/false);
  }
  TaskQueue::PostCmd(0, EVT_TRACKER_LOGIN);
}

void CTracker::OnLoginState(LoginState state) {
  if (state == LoginState::LoggedOut) {
    Relogin();
    logged_in_ = false;
  } else if (state == LoginState::LoggedIn) {
    logged_in_ = true;
  }
}

void CTracker::OnNotify(const TrackerNotifyRecord& notify) {
  EngineLog().Debug(L"Tracker Notify from to %s:%d hash %s", IpToString(notify.peer.ip), ntohs(notify.peer.port),
                    HashToHex(notify.info_hash));
  TaskQueue::PostMsg2(0, EVT_TRACKER_NOTIFY, 0, PeerListFromNotify(notify), notify.info_hash);
}

void CTracker::OnPeerList(ByteSpan datagram, const sockaddr_in& sender, const Answered& request) {
  TaskQueue::PostMsg(request.task_id, EVT_TRACKER_PEERS, sender.sin_addr.s_addr, HostPort(sender), request.cost_ms,
                     datagram);
  session_.peer_list_arrived = true;
}

void CTracker::OnPassiveConnectAck(uint32_t sequence, uint8_t result) {
  if (UtpReceiver* utp = utp_) utp->OnPassiveConnectAck(sequence, result);
}
