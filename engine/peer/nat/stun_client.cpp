#include "engine/peer/nat/stun_client.h"

#include <algorithm>
#include <utility>

#include "deployment.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/random.h"
#include "engine/net/resolver.h"
#include "engine/peer/nat/discovery_times.h"

namespace {

constexpr int kMaxPasses = 7;
// The passes are over within a tenth of a second, which is less than many a round trip.
constexpr uint32_t kLastAnswerWaitMs = 500;

constexpr size_t kTestCount = 5;
// By NatType + 1.
constexpr const wchar_t* kNatNames[] = {L"Unknown", L"Open",        L"Cone",    L"Restricted", L"PortRestricted",
                                        L"Sym",     L"SymFirewall", L"Blocked", L"Failure"};

enum StunEventCode { kServerResolved = 0, kServerUnresolved = 1, kDetectionDone = 2 };

struct StunEvent : PostedRecord {
  explicit StunEvent(StunAddress address) : server(address) {}

  StunAddress server;
};

void StunDnsCallback(const std::weak_ptr<UdpSocket>& recipient, uint16_t port, std::span<const uint32_t> addresses) {
  const std::shared_ptr<UdpSocket> socket = recipient.lock();
  if (!socket) return;
  if (addresses.empty()) {
    socket->Post(nullptr, kServerUnresolved);
  } else {
    socket->Post(std::make_unique<StunEvent>(StunAddress{ntohl(addresses.front()), port}), kServerResolved);
  }
}

UniqueSocket BoundSocket(int type, uint16_t port, uint32_t ip) {
  UniqueSocket handle{socket(AF_INET, type, 0)};
  const sockaddr_in address = HostAddress(ip, port);
  if (handle && bind(handle.Get(), AsSockaddr(&address), sizeof(address)) != 0) handle.Reset();
  return handle;
}

// Wine lets a datagram socket bind to any address at all, so a stream socket has to agree.
bool IsLocalAddress(uint32_t ip) { return StunOpenPort(0, ip) && BoundSocket(SOCK_STREAM, 0, ip); }

}  // namespace

UniqueSocket StunOpenPort(uint16_t port, uint32_t ip) { return BoundSocket(SOCK_DGRAM, port, ip); }

CStunClient& CStunClient::Instance() {
  // Never destroyed: a process may exit while the network thread still runs.
  static CStunClient& client = *new CStunClient;
  return client;
}

void CStunClient::Start(bool from_login) {
  from_login_ = from_login;
  DiscoveryTimes.StartStunTimeTicket = GetTickCount();
  EngineLog().Info(L"Stun Begining");
  if (running_) return;

  const uint16_t port = RandomPort();
  socket_a_ = OpenSocket(port);
  if (socket_a_) socket_b_ = OpenSocket(port + 1);
  if (!socket_b_) return Finish();

  running_ = true;
  public_server_tried_ = false;
  ResolveServer(deployment::kStunHost);
}

std::shared_ptr<UdpSocket> CStunClient::OpenSocket(uint16_t port) {
  auto socket = std::make_shared<UdpSocket>();
  socket->SetHandler(this);
  return socket->Open(port) ? socket : nullptr;
}

void CStunClient::CloseSockets() {
  for (std::shared_ptr<UdpSocket>* socket : {&socket_a_, &socket_b_}) {
    if (*socket) std::exchange(*socket, nullptr)->Close();
  }
  round_ = {};
  running_ = false;
}

void CStunClient::ResolveServer(const std::string& name) {
  const auto callback = [socket = std::weak_ptr{socket_a_}, port = StunParseHostPort(name)](
                            const std::string&, std::span<const uint32_t> addresses, bool) {
    StunDnsCallback(socket, port, addresses);
  };
  if (!ResolveHostAsync(name.substr(0, name.find(':')), callback)) Finish();
}

void CStunClient::RetryPublicServer() {
  round_ = {};
  public_server_tried_ = true;
  ResolveServer(deployment::kPublicStunHost);
}

void CStunClient::OnUdpPosted(std::unique_ptr<PostedRecord> record, int operation) {
  if (operation == kServerResolved) {
    OnServerResolved(static_cast<StunEvent&>(*record).server);
  } else if (operation == kServerUnresolved && !public_server_tried_) {
    RetryPublicServer();
  } else {
    Finish();
  }
}

void CStunClient::OnServerResolved(StunAddress server) {
  EngineLog().Info(L"Stunt Dns resolve: %s:%d", DottedIp(server.ip), server.port);
  DiscoveryTimes.FinishStunDnsTime = GetTickCount();
  DiscoveryTimes.StunDnsIp = htonl(server.ip);
  round_.server = server;
  SendTests();
}

int CStunClient::OnUdpTick(uint32_t now) {
  // Both sockets tick.
  if (now == round_.last_tick || round_.done) return kKeepTicking;
  round_.last_tick = now;
  if (!round_.server) return kKeepTicking;

  if (round_.passes < kMaxPasses) {
    SendTests();
    round_.last_pass_tick = now;
    return kKeepTicking;
  }
  if (now - round_.last_pass_tick < kLastAnswerWaitMs) return kKeepTicking;

  ClassifyNat();
  if (!IsNatTypeKnown(EngineNatType) && !public_server_tried_) {
    RetryPublicServer();
    return kKeepTicking;
  }
  PostDone();
  return kStopTicking;
}

void CStunClient::SendTests() {
  ++round_.passes;
  const bool mapped = round_.findings.Answered(StunTest::Plain);
  SendTest(StunTest::Plain, *socket_a_, *round_.server);
  if (mapped) SendTest(StunTest::SecondServer, *socket_a_, round_.changed_address);
  SendTest(StunTest::ChangeIp, *socket_b_, *round_.server, kStunChangeIp);
  SendTest(StunTest::ChangePort, *socket_b_, *round_.server, kStunChangePort);
  if (mapped) SendTest(StunTest::Hairpin, *socket_a_, mapped_);
}

void CStunClient::SendTest(StunTest test, UdpSocket& socket, StunAddress destination, uint32_t change_flags) {
  if (round_.findings.Answered(test) || !destination.IsSet()) return;
  socket.SendTo(BuildRequest(test, change_flags), destination.port, destination.ip);
}

Bytes CStunClient::BuildRequest(StunTest test, uint32_t change_flags) {
  StunMessage request{.type = kStunBindingRequest, .change_request = change_flags};
  ByteWriter id;
  while (id.Size() < request.id.size()) id.U32Le(Random32());
  std::ranges::copy(id.View(), request.id.begin());
  request.id[0] = static_cast<uint8_t>(test);
  round_.sent_ids.insert(request.id);
  return StunEncodeMessage(request);
}

void CStunClient::OnUdpDatagram(ByteSpan datagram, const sockaddr_in& /*sender*/) {
  // Neither sender nor type can be checked: answers come from the server's other addresses on purpose, and that of the
  // hairpin test is our own request.
  const std::optional<StunMessage> answer = StunParseMessage(datagram);
  if (!answer || !round_.sent_ids.contains(answer->id)) return;
  OnAnswer(StunTest{answer->id[0]}, *answer);
  if (AllAnswered() && !round_.done) {
    ClassifyNat();
    PostDone();
  }
}

void CStunClient::OnAnswer(StunTest test, const StunMessage& answer) {
  const bool first = round_.findings.answered.insert(test).second;
  if (first || test != StunTest::Plain) EngineLog().Info(L"StunRecv:Type %d Count:%d", test, round_.passes);
  if (!first) return;

  const StunAddress mapped = answer.mapped_address.value_or(StunAddress{});
  if (test == StunTest::Plain) {
    round_.changed_address = {answer.changed_address.value_or(StunAddress{}).ip, kStunPort};
    mapped_ = mapped;
    // The tests that depend on this answer get their full share of passes.
    round_.passes = 0;
  } else if (test == StunTest::SecondServer) {
    round_.findings.same_mapping = mapped == mapped_;
  }
}

bool CStunClient::AllAnswered() const { return round_.findings.answered.size() == kTestCount; }

NatType CStunClient::ComputeNatClass(const StunFindings& findings, bool mapped_address_is_local) {
  if (!findings.Answered(StunTest::Plain)) return NatType::Blocked;
  const bool strangers_get_in = findings.Answered(StunTest::ChangeIp);
  if (mapped_address_is_local) return strangers_get_in ? NatType::Open : NatType::SymFirewall;
  if (strangers_get_in) return NatType::Cone;
  if (!findings.same_mapping) return NatType::Sym;
  return findings.Answered(StunTest::ChangePort) ? NatType::Restricted : NatType::PortRestricted;
}

void CStunClient::ClassifyNat() {
  // A port mapping may have made this host reachable while a later detection ran.
  if (!from_login_ && IsNatTypeKnown(EngineNatType)) return;
  const NatType type = ComputeNatClass(round_.findings, IsLocalAddress(mapped_.ip));
  EngineLog().Info(L"Stun Nat Type : %s", kNatNames[static_cast<size_t>(type) + 1]);
  EngineNatType = type;
  DiscoveryTimes.FinishStunTime = GetTickCount();
}

void CStunClient::PostDone() {
  round_.done = true;
  if (!socket_a_->Post(nullptr, kDetectionDone)) Finish();
}

void CStunClient::Finish() {
  CloseSockets();
  if (from_login_) {
    EngineLog().Info(L"Login begin");
    if (observer_) observer_->OnFirstDetectionEnded();
  } else if (const NatType type = EngineNatType; IsNatTypeKnown(type)) {
    EngineLog().Info(L"Nat Test again,Relogin  %d", type);
    if (observer_) observer_->OnNatTypeFound();
  }
}
