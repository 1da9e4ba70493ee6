// CTracker: what it sends, and when.
#include <algorithm>
#include <utility>

#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"

namespace {

constexpr int kMaxTries = 20;
constexpr int kMaxBackOffSteps = 6;
constexpr uint32_t kRequestLifeMs = 900000;
constexpr uint32_t kSilenceLimitMs = 256000;
constexpr uint32_t kReportIntervalMs = 128000;
constexpr uint32_t kKeepAliveIntervalMs = 40000;

uint32_t BackOffMs(int tries) { return tries == 0 ? 0 : 1000u << std::min(tries, kMaxBackOffSteps); }

// False for a timer that is not armed.
bool HasElapsed(std::optional<uint32_t> since, uint32_t interval_ms, uint32_t now) {
  return since && now - *since >= interval_ms;
}

void LogSend(int tries, uint32_t waited_ms) {
  EngineLog().Debug(L"[Tracker] 重复次数: %d 时间间隔: %d", tries, waited_ms);
}

}  // namespace

CTracker::Request CTracker::NewRequest(uint32_t task_id, Bytes datagram) const {
  const uint32_t now = clock_();
  return {.datagram = std::move(datagram), .task_id = task_id, .created = now, .last_send = now};
}

Bytes CTracker::BuildLogin() {
  return EncodeLogin({.sequence = NextSequence(kTrackerLoginSize),
                      .peer_id = EnginePeerId.Get(),
                      .lan_ip = ntohl(EngineLanIp),
                      .listen_port = EngineListenPort,
                      .nat_type = EngineNatType});
}

void CTracker::ArmTimers() {
  session_.agent_wait_tick = session_.report_tick = session_.last_heard_tick = session_.keep_alive_tick = clock_();
}

bool CTracker::FrontIs(TrackerCmd command) const {
  return !session_.requests.empty() && session_.requests.front().Header().command == command;
}

void CTracker::SendAhead(Request request) {
  if (port_->SendToServer(request.datagram) > 0) ++request.tries;
  session_.requests.push_front(std::move(request));
}

void CTracker::Relogin() {
  if (FrontIs(TRACKER_CMD_LOGIN)) return;
  ArmTimers();
  SendAhead(NewRequest(0, BuildLogin()));
}

void CTracker::OnRequestPosted(Operation operation, Request request) {
  if (request.Header().command == TRACKER_CMD_LOGIN) ArmTimers();
  request.last_send = clock_();

  if (operation == Operation::SendFirst) {
    SendAhead(std::move(request));
    if (session_.requests.front().tries > 0) LogSend(0, 0);
  } else if (operation == Operation::SendUrgent) {
    if (!logged_in_) {
      session_.parked.push_front(std::move(request));
    } else if (IsLoginOrReportAhead()) {
      session_.requests.insert(session_.requests.begin() + 1, std::move(request));
    } else {
      SendAhead(std::move(request));
    }
  } else {
    if (logged_in_) {
      LogSend(0, 0);
      ++request.tries;
      port_->SendToServer(request.datagram);
    }
    SendViaTunnel(request.datagram);
    (logged_in_ ? session_.requests : session_.parked).push_back(std::move(request));
  }
}

void CTracker::Transmit(Request& request, uint32_t waited_ms) {
  LogSend(request.tries, waited_ms);
  if (session_.tunnel_mode) {
    SendViaTunnel(request.datagram);
  } else {
    port_->SendToServer(request.datagram);
  }
  request.last_send = clock_();
  ++request.tries;
}

void CTracker::ProcessQueue(SendTime when) {
  std::deque<Request>& requests = session_.requests;
  const bool can_ask = logged_in_ || session_.tunnel_mode;

  if (!requests.empty()) {
    Request& front = requests.front();
    const uint32_t wait_ms = when == SendTime::Now ? 0 : BackOffMs(front.tries);
    if (clock_() - front.last_send >= wait_ms) Transmit(front, wait_ms);
    if (when == SendTime::WhenDue && can_ask && front.tries >= kMaxTries) requests.pop_front();
  }

  if (can_ask && !session_.parked.empty()) {
    requests.push_back(std::move(session_.parked.front()));
    session_.parked.pop_front();
    Transmit(requests.back(), 0);
  }

  if (!logged_in_ || session_.tunnel_mode) DropExpiredRequests();
}

void CTracker::DropExpiredRequests() {
  const auto expired = [now = clock_()](const Request& request) { return now - request.created >= kRequestLifeMs; };
  if (!session_.parked.empty() && expired(session_.parked.front())) session_.parked.pop_front();
  // The front is the LOGIN, which must stay.
  std::deque<Request>& requests = session_.requests;
  if (requests.size() > 1 && expired(requests[1])) requests.erase(requests.begin() + 1);
}

int CTracker::OnUdpTick(uint32_t /*now*/) {
  ProcessQueue(SendTime::WhenDue);
  if (HasElapsed(session_.last_heard_tick, kSilenceLimitMs + 1, clock_())) ChangeTracker();

  // Read after the change, which arms the timers.
  const uint32_t now = clock_();
  const bool unanswered = !session_.requests.empty() && !logged_in_;
  if (unanswered && HasElapsed(session_.agent_wait_tick, EngineSettings.tracker_agent_time_ms, now)) EnterTunnelMode();

  if (HasElapsed(session_.report_tick, kReportIntervalMs, now)) {
    SendReport();
    session_.report_tick = now;
  }
  if (HasElapsed(session_.keep_alive_tick, kKeepAliveIntervalMs, now)) {
    SendKeepAlive();
    session_.keep_alive_tick = now;
  }

  if (session_.tunnel && std::exchange(session_.peer_list_arrived, false)) Post(Operation::CloseTunnel);
  return kKeepTicking;
}

void CTracker::ChangeTracker() {
  if (!session_.tracker_resolved) Resolve(Server::Tracker);
  if (!session_.agent_resolved) Resolve(Server::Agent);

  const uint32_t turn = ++session_.change_count;
  if (const auto& ips = session_.tracker_ips; !ips.empty()) SetServer(ips[turn % ips.size()]);
  logged_in_ = false;
  session_.last_heard_tick = clock_();
  Relogin();
  if (const auto& ips = session_.agent_ips; !ips.empty()) session_.agent_ip = ips[turn % ips.size()];
  EngineLog().Debug(L"[change tracker ip]: udp: %s ,tcpproxy:%s %d", DottedIp(GetServerIp()),
                    DottedIp(session_.agent_ip), kTrackerAgentPort);
}

void CTracker::SendReport() {
  if (IsLoginOrReportAhead()) return;
  const PeakSpeeds peaks = GetPeakSpeeds();
  SendAhead(NewRequest(0, EncodeReport({.sequence = NextSequence(kTrackerReportSize),
                                        .peer_id = EnginePeerId.Get(),
                                        .upload_limit = GetUploadSpeedLimit(),
                                        .upload_speed = GetUploadAverageSpeed(),
                                        .peak_total_speed = peaks.total,
                                        .peak_peer_speed = peaks.peer})));
}

void CTracker::SendKeepAlive() {
  // Its only purpose is to keep the NAT's mapping.
  if (logged_in_ && EngineNatType != NatType::Open) port_->SendToServer(EncodeKeepAlive());
}

void CTracker::EnterTunnelMode() {
  if (session_.tunnel || session_.tunnel_mode || session_.agent_ips.empty()) return;
  session_.agent_ip = session_.agent_ips.back();
  if (session_.agent_ip == 0) return;
  session_.tunnel_mode = true;
  EngineLog().Info(L"[Use Tcp tracker Proxy] %s:%d", DottedIp(session_.agent_ip), kTrackerAgentPort);
}

void CTracker::SendViaTunnel(ByteSpan datagram) {
  const std::optional<TrackerHeader> header = ParseTrackerHeader(datagram);
  if (!header || header->command != TRACKER_CMD_GETPEER) return;
  // The agent is spared: it gets one request in each interval.
  const uint32_t now = clock_();
  if (session_.tunnel_send_tick && now - *session_.tunnel_send_tick < EngineSettings.tracker_agent_time_ms) return;
  session_.tunnel_send_tick = now;
  if (!session_.tunnel_mode) return;

  // A list that came earlier, over UDP, must not close the tunnel before this request is answered.
  session_.peer_list_arrived = false;
  if (session_.tunnel) {
    if (session_.tunnel->IsConnected()) session_.tunnel->Send(datagram);
    return;
  }
  auto tunnel = std::make_unique<CTrackerTunnel>();
  if (!tunnel->Open(this, session_.agent_ip, kTrackerAgentPort)) return LeaveTunnelMode();
  session_.tunnel = std::move(tunnel);
  session_.tunnel->QueueSend(datagram);
  session_.tunnel->Connect();
}

void CTracker::UseUdpServer(int error) {
  CloseTunnel();
  if (error == 0) return;
  EngineLog().Debug(L"[Use Udp Server]");
  LeaveTunnelMode();
}

void CTracker::LeaveTunnelMode() {
  session_.tunnel_mode = false;
  session_.agent_wait_tick = clock_();
}
