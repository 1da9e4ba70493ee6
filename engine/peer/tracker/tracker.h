// The tracker client: logs the engine in, announces its files and asks for peers, over UDP or else through a TCP
// tunnel. It has no thread of its own and runs from the callbacks of the UDP port, which it owns. What it hears goes to
// the task thread as EVT_TRACKER_ messages. Addresses and ports are in host order.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "engine/core/engine_records.h"
#include "engine/peer/nat/stun_client.h"
#include "engine/peer/tracker/tracker_protocol.h"
#include "engine/peer/tracker/tracker_tunnel.h"
#include "engine/peer/tracker/udp_port_socket.h"

// The uTP side of the UDP port. Called on the network thread.
class UtpReceiver {
 public:
  virtual void OnUtpDatagram(ByteSpan datagram, const sockaddr_in& sender) = 0;
  // The tracker has acknowledged the PassiveConnectRequest with that sequence.
  virtual void OnPassiveConnectAck(uint32_t sequence, uint8_t result) = 0;

 protected:
  ~UtpReceiver() = default;
};

class CTracker final : private UdpHandler, private CTrackerTunnel::Owner, private CStunClient::Observer {
 public:
  using Clock = std::function<uint32_t()>;
  enum class Server { Tracker, Agent };

  static CTracker& Instance();
  // Engines of one /24 network pick the same of the tracker's addresses. `public_ip` may be 0.
  static uint32_t ChooseTrackerIp(std::vector<uint32_t> addresses, uint32_t public_ip, uint32_t now);

  explicit CTracker(Clock clock = GetTickCount) : clock_(std::move(clock)) {}

  // For the engine's API, on its caller's thread.
  void Init();
  // Starts NAT detection, at whose end the client starts.
  void BeginLogin();
  // Logs out, and stops the listener and NAT detection. The client can be initialised again afterwards.
  void Uninit();

  // From any thread.
  void SetUtpReceiver(UtpReceiver* receiver) { utp_ = receiver; }
  // These three do nothing and give false while the UDP port is not open.
  bool GetPeers(uint32_t task_id, const Sha1Digest& info_hash);
  bool Share(uint32_t task_id, const Sha1Digest& info_hash);
  bool DelShare(uint32_t task_id, const Sha1Digest& info_hash);
  // Has `release`, which closes and destroys a peer connection that no task took, run on the network thread. When the
  // engine stops first, it is only destroyed.
  void PostReleaseConnection(std::function<void()> release);
  void PostLogin(bool first);
  // The addresses are the resolver's, in network order.
  void OnDnsResult(Server server, std::span<const uint32_t> addresses) { PostDnsResult(*port_, server, addresses); }

  // The sequence for a request of that size.
  uint32_t NextSequence(uint32_t length) { return sequence_.fetch_add(length); }
  uint32_t GetServerIp() const { return port_->GetServerIp(); }
  uint16_t GetServerPort() const { return port_->GetServerPort(); }
  bool IsLoggedIn() const { return logged_in_; }
  // This engine as the tracker saw it at the last login.
  sockaddr_in GetWanAddress() const { return wan_address_.Get(); }
  void GetNetInfo(NetInfo& info) const;

  // Network thread only.
  void Start();
  void Relogin();
  // Sends a datagram from the UDP port; gives 0 while that is not open.
  int SendTo(ByteSpan data, uint16_t port, uint32_t ip) { return port_->SendTo(data, port, ip); }

 private:
  // What other threads post to the client.
  enum class Operation {
    SendFirst = 0,
    SendUrgent = 1,
    Send = 2,
    TrackerResolved = 3,
    TrackerUnresolved = 4,
    AgentResolved = 5,
    AgentUnresolved = 6,
    ReleaseConnection = 7,
    Shutdown = 8,
    CloseTunnel = 9,
  };

  enum class SendTime { Now, WhenDue };

  struct Request {
    TrackerHeader Header() const { return *ParseTrackerHeader(datagram); }

    Bytes datagram;
    uint32_t task_id = 0;
    uint32_t created = 0;
    uint32_t last_send = 0;
    int tries = 0;
  };

  // The request that a reply answers.
  struct Answered {
    uint32_t task_id = UINT32_MAX;
    uint32_t cost_ms = 0;
  };

  // All that a stop forgets. A time is empty until it has been armed.
  struct Session {
    // Only the front request is repeated.
    std::deque<Request> requests;
    // Waiting for a login or the tunnel.
    std::deque<Request> parked;
    std::optional<uint32_t> report_tick;
    // The agent is called once the login has gone unanswered for its interval since then. A new LOGIN sets it, and so
    // does a tunnel that failed, which gives UDP another interval; the reports leave it alone.
    std::optional<uint32_t> agent_wait_tick;
    std::optional<uint32_t> last_heard_tick;
    std::optional<uint32_t> keep_alive_tick;
    std::optional<uint32_t> tunnel_send_tick;

    std::vector<uint32_t> tracker_ips;
    // Every address that the tracker has had; only these may speak for it.
    std::set<uint32_t> trusted_ips;
    std::vector<uint32_t> agent_ips;
    bool tracker_resolved = false;
    bool agent_resolved = false;
    uint32_t change_count = 0;

    std::unique_ptr<CTrackerTunnel> tunnel;
    uint32_t agent_ip = 0;
    bool tunnel_mode = false;
    bool peer_list_arrived = false;
  };

  static void PostDnsResult(UdpPortSocket& port, Server server, std::span<const uint32_t> addresses);

  // tracker.cpp: starting, stopping and addresses.
  void OnFirstDetectionEnded() override { Start(); }
  void OnNatTypeFound() override { Relogin(); }
  void StartUdp();
  void Resolve(Server server);
  bool Post(Operation operation, std::unique_ptr<PostedRecord> record = nullptr);
  bool PostRequest(Operation operation, uint32_t task_id, Bytes datagram);
  void OnUdpPosted(std::unique_ptr<PostedRecord> record, int operation) override;
  void OnTrackerResolved(std::vector<uint32_t> addresses);
  void OnTrackerUnresolved();
  void AddAgents(std::span<const uint32_t> addresses);
  void SetServer(uint32_t ip, uint16_t port = kTrackerPort);
  void Shutdown();
  void SendLogout();

  // tracker_requests.cpp: the queues, the timers and the tunnel.
  int OnUdpTick(uint32_t now) override;
  void OnUdpWritable() override { ProcessQueue(SendTime::WhenDue); }
  void OnRequestPosted(Operation operation, Request request);
  Request NewRequest(uint32_t task_id, Bytes datagram) const;
  Bytes BuildLogin();
  void ArmTimers();
  bool FrontIs(TrackerCmd command) const;
  bool IsLoginOrReportAhead() const { return FrontIs(TRACKER_CMD_LOGIN) || FrontIs(TRACKER_CMD_REPORT); }
  void SendAhead(Request request);
  void ProcessQueue(SendTime when);
  void Transmit(Request& request, uint32_t waited_ms);
  void DropExpiredRequests();
  void ChangeTracker();
  void EnterTunnelMode();
  void LeaveTunnelMode();
  void SendReport();
  void SendKeepAlive();
  void SendViaTunnel(ByteSpan datagram);
  void UseUdpServer(int error) override;
  void CloseTunnel() { session_.tunnel.reset(); }

  // tracker_replies.cpp
  void OnUdpDatagram(ByteSpan datagram, const sockaddr_in& sender) override;
  void OnTunnelDatagram(ByteSpan datagram, const sockaddr_in& agent) override { OnTrackerDatagram(datagram, agent); }
  void OnTrackerDatagram(ByteSpan datagram, const sockaddr_in& sender);
  Answered TakeAnsweredRequest(const TrackerHeader& reply);
  void OnLoginReply(const TrackerLoginReply& reply);
  void OnLoginAccepted(const TrackerLoginReply& reply);
  void OnLoginState(LoginState state);
  void OnNotify(const TrackerNotifyRecord& notify);
  void OnPeerList(ByteSpan datagram, const sockaddr_in& sender, const Answered& request);
  void OnPassiveConnectAck(uint32_t sequence, uint8_t result);

  const Clock clock_;
  // Shared with the resolver threads that post their answers through it.
  const std::shared_ptr<UdpPortSocket> port_ = std::make_shared<UdpPortSocket>();
  std::atomic<UtpReceiver*> utp_ = nullptr;
  std::atomic<uint32_t> sequence_ = 0;
  std::atomic<bool> logged_in_ = false;
  Guarded<sockaddr_in> wan_address_;
  std::atomic<uint32_t> first_agent_ip_ = 0;
  Session session_;
};

inline constexpr uint16_t kTrackerAgentPort = 80;
