#include "engine/peer/tracker/tracker.h"

#include <algorithm>
#include <utility>

#include "deployment.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/net/async_network.h"
#include "engine/net/resolver.h"
#include "engine/peer/nat/discovery_times.h"
#include "engine/peer/nat/port_listener.h"

namespace {

constexpr uint32_t kNetworkMask = 0xFFFFFF00;

template <typename Value>
struct Parcel : PostedRecord {
  explicit Parcel(Value content) : value(std::move(content)) {}

  Value value;
};

template <typename Value>
std::unique_ptr<PostedRecord> Wrap(Value value) {
  return std::make_unique<Parcel<Value>>(std::move(value));
}

template <typename Value>
Value Unwrap(const std::unique_ptr<PostedRecord>& record) {
  return std::move(dynamic_cast<Parcel<Value>&>(*record).value);
}

uint32_t FallbackIp() { return ntohl(inet_addr(deployment::kTrackerFallbackIp)); }

}  // namespace

CTracker& CTracker::Instance() {
  // Never destroyed: a process may exit while the network thread still runs.
  static CTracker& tracker = *new CTracker;
  return tracker;
}

void CTracker::Init() {
  MakePeerId();
  GetLocalIp();
  CAsyncNetwork::Instance().Run([this] {
    port_->SetHandler(this);
    CStunClient::Instance().SetObserver(this);
    CPortListener::Instance().SetMappedCallback([this] { PostLogin(false); });
  });
}

void CTracker::BeginLogin() {
  CAsyncNetwork::Instance().Run([] { CStunClient::Instance().Start(/*from_login=*/true); });
}

void CTracker::Uninit() {
  // Not posted through the UDP port, which may never have opened.
  CAsyncNetwork::Instance().Run([this] {
    Shutdown();
    SendLogout();
    port_->Close();

    CStunClient::Instance().SetObserver(nullptr);
    CPortListener::Instance().SetMappedCallback(nullptr);
    port_->SetServer(UdpPortSocket::kNoServer, kTrackerPort);
    logged_in_ = false;
    first_agent_ip_ = 0;
    session_ = {};
  });
}

void CTracker::Shutdown() {
  CloseTunnel();
  CPortListener::Instance().Stop();
  CStunClient::Instance().CloseSockets();
}

void CTracker::SendLogout() {
  EngineLog().Info(L"log out");
  port_->SendToServer(EncodeLogout(sequence_, EnginePeerId.Get()));
}

void CTracker::Start() {
  CPortListener::Instance().TcpListening();
  StartUdp();
  DiscoveryTimes.StartTRAGDnsTimeTicket = clock_();
  Resolve(Server::Tracker);
  Resolve(Server::Agent);
  PostLogin(true);
}

void CTracker::StartUdp() { port_->UdpListening(kTrackerPort, EngineListenPort); }

void CTracker::Resolve(Server server) {
  const auto callback = [recipient = std::weak_ptr{port_}, server](const std::string&,
                                                                   std::span<const uint32_t> addresses, bool) {
    if (const std::shared_ptr<UdpPortSocket> port = recipient.lock()) PostDnsResult(*port, server, addresses);
  };
  const char* const host = server == Server::Tracker ? deployment::kTrackerHost : deployment::kTrackerAgentHost;
  if (!ResolveHostAsync(host, callback)) OnDnsResult(server, {});
}

void CTracker::PostDnsResult(UdpPortSocket& port, Server server, std::span<const uint32_t> addresses) {
  std::vector<uint32_t> host_order;
  for (const uint32_t ip : addresses) host_order.push_back(ntohl(ip));
  const Operation resolved = server == Server::Tracker ? Operation::TrackerResolved : Operation::AgentResolved;
  const Operation unresolved = server == Server::Tracker ? Operation::TrackerUnresolved : Operation::AgentUnresolved;
  port.Post(Wrap(std::move(host_order)), static_cast<int>(addresses.empty() ? unresolved : resolved));
}

bool CTracker::Post(Operation operation, std::unique_ptr<PostedRecord> record) {
  return port_->Post(std::move(record), static_cast<int>(operation));
}

bool CTracker::PostRequest(Operation operation, uint32_t task_id, Bytes datagram) {
  return Post(operation, Wrap(NewRequest(task_id, std::move(datagram))));
}

void CTracker::PostLogin(bool first) { PostRequest(first ? Operation::SendFirst : Operation::Send, 0, BuildLogin()); }

bool CTracker::GetPeers(uint32_t task_id, const Sha1Digest& info_hash) {
  if (!port_->IsOpen()) return false;
  const uint32_t sequence = NextSequence(kTrackerGetPeerSize);
  return PostRequest(Operation::Send, task_id, EncodeGetPeer(sequence, EnginePeerId.Get(), info_hash));
}

bool CTracker::Share(uint32_t task_id, const Sha1Digest& info_hash) {
  if (!port_->IsOpen()) return false;
  const uint32_t sequence = NextSequence(kTrackerShareSize);
  return PostRequest(Operation::Send, task_id, EncodeShare(sequence, EnginePeerId.Get(), info_hash));
}

bool CTracker::DelShare(uint32_t task_id, const Sha1Digest& info_hash) {
  if (!port_->IsOpen()) return false;
  const uint32_t sequence = NextSequence(kTrackerShareSize);
  return PostRequest(Operation::Send, task_id, EncodeDelShare(sequence, EnginePeerId.Get(), info_hash));
}

void CTracker::PostReleaseConnection(std::function<void()> release) {
  // TCP peers can arrive although no UDP port could be had.
  if (!port_->IsOpen()) return CAsyncNetwork::Instance().Run(release);
  Post(Operation::ReleaseConnection, Wrap(std::move(release)));
}

void CTracker::OnUdpPosted(std::unique_ptr<PostedRecord> record, int operation) {
  switch (Operation{operation}) {
    case Operation::SendFirst:
    case Operation::SendUrgent:
    case Operation::Send:
      return OnRequestPosted(Operation{operation}, Unwrap<Request>(record));
    case Operation::TrackerResolved:
      return OnTrackerResolved(Unwrap<std::vector<uint32_t>>(record));
    case Operation::TrackerUnresolved:
      return OnTrackerUnresolved();
    case Operation::AgentResolved:
      DiscoveryTimes.FinishAGDnsTime = clock_();
      session_.agent_resolved = true;
      return AddAgents(Unwrap<std::vector<uint32_t>>(record));
    case Operation::AgentUnresolved:
      return AddAgents(std::array{FallbackIp()});
    case Operation::ReleaseConnection:
      return Unwrap<std::function<void()>>(record)();
    case Operation::Shutdown:
      return Shutdown();
    case Operation::CloseTunnel:
      return CloseTunnel();
  }
}

void CTracker::OnTrackerResolved(std::vector<uint32_t> addresses) {
  DiscoveryTimes.FinishTRDnsTime = clock_();
  session_.trusted_ips.insert(addresses.begin(), addresses.end());
  session_.tracker_ips = std::move(addresses);
  session_.tracker_resolved = true;

  const uint32_t ip = ChooseTrackerIp(session_.tracker_ips, CStunClient::Instance().GetMappedIp(), clock_());
  DiscoveryTimes.TRDnsIP = htonl(ip);
  SetServer(ip);
  ProcessQueue(SendTime::Now);
  DiscoveryTimes.StartTRLoginTime = clock_();
}

void CTracker::OnTrackerUnresolved() {
  session_.tracker_ips.push_back(FallbackIp());
  SetServer(session_.tracker_ips.front());
  ProcessQueue(SendTime::Now);
}

void CTracker::AddAgents(std::span<const uint32_t> addresses) {
  session_.agent_ips.insert(session_.agent_ips.end(), addresses.begin(), addresses.end());
  first_agent_ip_ = session_.agent_ips.front();
}

void CTracker::SetServer(uint32_t ip, uint16_t port) {
  session_.trusted_ips.insert(ip);
  port_->SetServer(ip, port);
}

uint32_t CTracker::ChooseTrackerIp(std::vector<uint32_t> addresses, uint32_t public_ip, uint32_t now) {
  if (addresses.empty()) return UdpPortSocket::kNoServer;
  std::ranges::sort(addresses);

  const uint32_t network = public_ip & kNetworkMask;
  const Sha1Digest digest = CSha1::Of(ByteWriter{}.U32Le(network != 0 ? network : now).View());
  uint32_t sum = 0;
  for (ByteReader words{digest}; words.Remaining() > 0;) sum += words.U32Le();

  const size_t index = sum % addresses.size();
  EngineLog().Info(L"stun: my wan ip %s", DottedIp(public_ip));
  EngineLog().Info(L"tracker dns count %d, choose %d, ip %s:%d", addresses.size(), index, DottedIp(addresses[index]),
                   kTrackerPort);
  return addresses[index];
}

void CTracker::GetNetInfo(NetInfo& info) const {
  info.nat_type = static_cast<uint32_t>(EngineNatType.load());
  info.dns_proxy_ip = EngineSettings.dns_proxy_ip;
  info.tracker_ip = GetServerIp();
  info.tracker_port = GetServerPort();
  if (const uint32_t agent_ip = first_agent_ip_) {
    info.agent_ip = agent_ip;
    info.agent_port = kTrackerAgentPort;
  }
  info.logged_in = logged_in_;
  info.tcp_port = EngineListenPort;
  info.udp_port = EngineListenPort;
}
