#include "engine/peer/nat/upnp_mapper.h"

#include <algorithm>
#include <utility>

#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/random.h"
#include "engine/net/socket_address.h"

namespace {

constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kSsdpPort = 1900;
constexpr int kSearchSteps = 200;
constexpr int kStepsPerSearchRequest = 100;
constexpr DWORD kSearchStepMs = 10;
constexpr DWORD kConnectWaitMs = 20;
constexpr DWORD kAnswerWaitMs = 200;
constexpr size_t kMaxAnswerSize = 10240;
constexpr int kMappingAttempts = 3;

constexpr char kNoRouterText[] = "Can not found a UPnP Router";
constexpr char kPortInUseText[] = "External NAT port in use";

UniqueSocket NonBlockingSocket(int type) {
  UniqueSocket handle{socket(AF_INET, type, 0)};
  u_long on = 1;
  if (handle && ioctlsocket(handle.Get(), FIONBIO, &on) != 0) handle.Reset();
  return handle;
}

// Empty when nothing has arrived.
std::string ReceiveOnce(SOCKET handle, sockaddr_in* sender = nullptr) {
  std::string text(kMaxAnswerSize, '\0');
  int length = sizeof(*sender);
  const int size = recvfrom(handle, text.data(), text.size(), 0, AsSockaddr(sender), sender ? &length : nullptr);
  text.resize(std::max(size, 0));
  return text;
}

// 2049 to 65534.
uint16_t RandomExternalPort() { return (Random32() & RAND_MAX) * 63486 / 32768 + 2049; }

uint16_t ExternalPort(const PortMappingRecord& mapping) {
  return mapping.external_port != 0 ? mapping.external_port : mapping.internal_port;
}

// The arguments by which a router tells its mappings apart.
std::string MappingKey(const PortMappingRecord& mapping) {
  return SoapArgument("NewRemoteHost", "") + SoapArgument("NewExternalPort", Format("%u", ExternalPort(mapping))) +
         SoapArgument("NewProtocol", mapping.protocol == PortProtocol::Tcp ? "TCP" : "UDP");
}

}  // namespace

bool CUpnpMapper::IsPrivateAddress(uint32_t ip) {
  const uint8_t first = ntohl(ip) >> 24;
  const uint8_t second = ntohl(ip) >> 16;
  return first == 0 || first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

uint32_t CUpnpMapper::GetLocalIp() {
  if (local_ip_ == 0) {
    const std::vector<uint32_t> addresses = LocalAddresses();
    if (!addresses.empty()) local_ip_ = addresses.front();
  }
  return local_ip_;
}

UpnpResult CUpnpMapper::Fail(UpnpResult result, const char* text) {
  SetErrorText(text);
  return result;
}

UpnpResult CUpnpMapper::FindRouter() {
  if (!IsPrivateAddress(GetLocalIp())) {
    return Fail(UpnpResult::NotBehindRouter, "You aren't behind a Hardware Firewall or Router");
  }
  return EnsureDiscovered() ? UpnpResult::Ok : Fail(UpnpResult::Failed, kNoRouterText);
}

UpnpResult CUpnpMapper::AddNatPortMapping(PortMappingRecord mapping, bool try_other_ports) {
  if (const UpnpResult result = FindRouter(); result != UpnpResult::Ok) {
    if (result == UpnpResult::Failed) EngineLog().Info(L"%s", kNoRouterText);
    return result;
  }

  mapping.external_port = ExternalPort(mapping);
  for (int attempt = 0; attempt < kMappingAttempts; ++attempt) {
    if (AddPortMapping(mapping)) {
      mappings_.push_back(std::move(mapping));
      EngineLog().Info(L"============addportmap success");
      return UpnpResult::Ok;
    }
    if (!try_other_ports) {
      EngineLog().Info(L"%s", kPortInUseText);
      return Fail(UpnpResult::PortInUse, kPortInUseText);
    }
    mapping.external_port = RandomExternalPort();
  }
  return Fail(UpnpResult::PortInUse, "External NAT port in use: Too many retries");
}

UpnpResult CUpnpMapper::RemoveNatPortMapping(const PortMappingRecord& mapping) {
  if (const UpnpResult result = FindRouter(); result != UpnpResult::Ok) return result;

  const auto own = std::ranges::find(mappings_, MappingKey(mapping), MappingKey);
  if (own == mappings_.end()) return Fail(UpnpResult::NotOwned, "Port mapping not owned by this class");
  if (!DeletePortMapping(*own)) return Fail(UpnpResult::Failed, "Error getting StaticPortMappingCollection");
  mappings_.erase(own);
  return UpnpResult::Ok;
}

void CUpnpMapper::RemoveAllMappings() {
  for (const PortMappingRecord& mapping : std::vector{mappings_}) RemoveNatPortMapping(mapping);
  mappings_.clear();
}

bool CUpnpMapper::EnsureDiscovered(int version) {
  if (!std::exchange(searched_, true)) Discover(version);
  return control_url_.has_value();
}

void CUpnpMapper::Discover(int version) {
  const UniqueSocket handle = NonBlockingSocket(SOCK_DGRAM);
  if (!handle) return;
  const std::vector<std::string> targets = SearchTargets(version);
  const sockaddr_in group = HostAddress(kSsdpGroup, kSsdpPort);

  std::string datagram;
  sockaddr_in router{};
  for (int step = 0; step < kSearchSteps && datagram.empty(); ++step) {
    if (step % kStepsPerSearchRequest == 0) {
      for (const std::string& target : targets) {
        const std::string request = BuildSearchRequest(target);
        sendto(handle.Get(), request.data(), request.size(), 0, AsSockaddr(&group), sizeof(group));
      }
    }
    if (!Pause(kSearchStepMs)) return;
    datagram = ReceiveOnce(handle.Get(), &router);
  }

  const std::optional<std::string_view> response = SuccessfulResponse(datagram);
  const std::optional<SearchAnswer> answer = response ? ParseSearchAnswer(*response, targets) : std::nullopt;
  if (answer) FetchDescription(*answer, DottedIp(router), targets);
}

void CUpnpMapper::FetchDescription(const SearchAnswer& answer, const std::string& router,
                                   std::vector<std::string> targets) {
  const std::optional<UpnpUrl> location = SplitUpnpUrl(answer.location, router);
  if (!location) return;
  const std::optional<std::string> text =
      Exchange(*location, BuildDescriptionRequest(*location), AnswerWait::Cancellable);
  if (!text) return;

  // The target that answered goes first, but common routers answer for both and describe only one.
  std::ranges::iter_swap(targets.begin(), std::ranges::find(targets, answer.target));
  device_ = ParseDescription(*text, *location, targets);
  control_url_ = SplitUpnpUrl(device_.control_url, router);
}

bool CUpnpMapper::AddPortMapping(const PortMappingRecord& mapping) {
  const std::string description = Format("DurirudateNuv %s:%u", mapping.name, mapping.external_port);
  std::string arguments = MappingKey(mapping);
  arguments += SoapArgument("NewInternalPort", Format("%u", mapping.internal_port));
  arguments += SoapArgument("NewInternalClient", DottedIp(ntohl(GetLocalIp())));
  arguments += SoapArgument("NewEnabled", "1");
  arguments += SoapArgument("NewPortMappingDescription", description);
  arguments += SoapArgument("NewLeaseDuration", "0");
  return SoapCall("AddPortMapping", arguments);
}

bool CUpnpMapper::DeletePortMapping(const PortMappingRecord& mapping) {
  return SoapCall("DeletePortMapping", MappingKey(mapping));
}

bool CUpnpMapper::SoapCall(std::string_view action, const std::string& arguments) {
  // Once the request is out the router acts on it. Not hearing its answer would leave a port open for good.
  const std::string request = BuildSoapRequest(*control_url_, device_.service_type, action, arguments);
  return Exchange(*control_url_, request, AnswerWait::Whole).has_value();
}

std::optional<std::string> CUpnpMapper::Exchange(const UpnpUrl& url, const std::string& request, AnswerWait wait) {
  const UniqueSocket handle = NonBlockingSocket(SOCK_STREAM);
  const std::optional<uint32_t> ip = ParseDottedIp(url.host);
  if (!handle || !ip) return std::nullopt;

  // A connect that fails later, or is not through in time, shows in the send.
  const sockaddr_in address = NetworkAddress(*ip, htons(url.port));
  if (connect(handle.Get(), AsSockaddr(&address), sizeof(address)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    return std::nullopt;
  }
  if (!Pause(kConnectWaitMs)) return std::nullopt;
  if (std::cmp_not_equal(send(handle.Get(), request.data(), request.size(), 0), request.size())) return std::nullopt;

  if (wait == AnswerWait::Whole) {
    Sleep(kAnswerWaitMs);
  } else if (!Pause(kAnswerWaitMs)) {
    return std::nullopt;
  }
  const std::string answer = ReceiveOnce(handle.Get());
  const std::optional<std::string_view> response = SuccessfulResponse(answer);
  if (!response) return std::nullopt;
  return std::string{*response};
}

bool CUpnpMapper::Pause(DWORD milliseconds) const {
  return WaitForSingleObject(cancel_.Get(), milliseconds) == WAIT_TIMEOUT;
}
