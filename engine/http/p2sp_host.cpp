#include "engine/http/p2sp_host.h"

#include <algorithm>

#include "common/encoding.h"
#include "common/text.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/log/track_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/random.h"
#include "engine/net/resolver.h"
#include "engine/net/socket_address.h"

namespace {

constexpr std::wstring_view kScheme = L"HTTP://";
constexpr size_t kMaxHosts = 16;
constexpr uint32_t kMaxAddressesPerHost = 32;
constexpr size_t kLongestUrl = 1023;
constexpr uint32_t kDefaultMaxConnections = 8;
constexpr int kFirstPriority = 8;
constexpr uint32_t kFailureWeight = 4;
constexpr uint32_t kLeastUsefulScore = 1024;

template <typename Item>
void Shuffle(std::vector<Item>& items) {
  for (size_t count = items.size(); count > 1; --count) std::swap(items[count - 1], items[Random32() % count]);
}

void P2SPHOST_DnsCallback(uint32_t task_id, const std::string& host, std::span<const uint32_t> addresses,
                          bool via_proxy) {
  const ByteSpan name = AsBytes({host.c_str(), host.size() + 1});
  TaskQueue::PostMsg2(task_id, HttpMsgDns, via_proxy, name,
                      {reinterpret_cast<const uint8_t*>(addresses.data()), addresses.size_bytes()});
}

}  // namespace

void P2SPHOST::SetReparse(uint32_t lookups, uint32_t delay_seconds) {
  lookup_budget_ = std::max(lookups, 1u);
  lookup_delay_seconds_ = std::max(delay_seconds, 1u);
}

void P2SPHOST::SetRateLimits(uint32_t even_spread_seconds, uint32_t connections_per_refresh) {
  even_spread_seconds_ = std::max(even_spread_seconds, 1u);
  connections_per_refresh_ = std::max(connections_per_refresh, 1u);
}

bool P2SPHOST::AddUrlList(std::wstring_view urls, uint32_t max_connections, bool ordered, uint32_t task_id) {
  if (urls.empty()) return Fail(HostError::MissingArgument);
  max_connections_ = max_connections != 0 ? max_connections : kDefaultMaxConnections;
  ordered_ = ordered;
  task_id_ = task_id;

  std::vector<std::wstring_view> entries = Split(urls, L';');
  std::erase_if(entries, [](std::wstring_view url) { return url.empty() || url.size() > kLongestUrl; });
  if (!ordered) Shuffle(entries);
  int priority = kFirstPriority;
  for (const std::wstring_view url : entries) __addurl(url, ordered ? priority-- : 0);
  return true;
}

bool P2SPHOST::__addurl(std::wstring_view url, int priority) {
  if (hosts_.size() >= kMaxHosts) return Fail(HostError::TooManyHosts);
  const std::optional<HostAndPort> parsed = ParseUrl(url);
  if (!parsed) return false;
  if (FindHost(parsed->name)) return true;

  hosts_.push_back({.url = std::wstring{url},
                    .name = parsed->name,
                    .port = parsed->port,
                    .priority = static_cast<int16_t>(priority),
                    .lookups_left = static_cast<int>(lookup_budget_),
                    .last_lookup_tick = GetTickCount()});
  AssignZone(hosts_.back());
  EngineLog().Info(L"[P2SPHOST::__addurl] %s", url);
  ResolveHost(parsed->name);
  return true;
}

std::optional<P2SPHOST::HostAndPort> P2SPHOST::ParseUrl(std::wstring_view url) {
  if (!StartsWithNoCase(url, kScheme)) {
    Fail(HostError::NotHttp);
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  const size_t end = url.find_first_of(L"/:");
  const bool has_port = end != url.npos && url[end] == L':';
  return HostAndPort{std::wstring{url.substr(0, end)},
                     static_cast<uint16_t>(has_port ? LeadingInt(url.substr(end + 1)) : HostEntry{}.port)};
}

void P2SPHOST::AssignZone(HostEntry& host) {
  const std::wstring name = ToUpper(host.name);
  const auto listed_in = [&](const Guarded<std::wstring>& zone) { return zone.Get().find(name) != name.npos; };
  if (listed_in(EngineSettings.cool_zone)) {
    host.zone = HostZone::Cool;
    --host.priority;
  } else if (listed_in(EngineSettings.hot_zone)) {
    host.zone = HostZone::Hot;
    ++host.priority;
  } else if (listed_in(EngineSettings.backup_zone)) {
    host.zone = HostZone::Backup;
    ++host.priority;
    has_backup_host_ = true;
  }
  if (host.zone != HostZone::Normal) ordered_ = true;
}

void P2SPHOST::ResolveHost(const std::wstring& name) {
  const auto answer = [task_id = task_id_](const std::string& host, std::span<const uint32_t> addresses, bool proxied) {
    P2SPHOST_DnsCallback(task_id, host, addresses, proxied);
  };
  // Without an answer the host would count as being resolved for ever.
  if (!ResolveHostAsync(ToAnsi(name), answer)) answer(ToAnsi(name), {}, false);
}

bool P2SPHOST::AddIplist(std::wstring_view name, std::span<const uint32_t> addresses) {
  HostEntry* const host = FindHost(name);
  if (!host && name.empty()) return Fail(HostError::MissingArgument);
  if (!host || host->state != HostState::Resolving) return Fail(HostError::UnknownHost);

  if (addresses.empty()) {
    if (host->lookups_left-- < 1) {
      host->state = HostState::Failed;
      return Fail(HostError::OutOfLookups);
    }
    host->state = HostState::WaitingToResolve;
    EngineLog().Info(L"[P2SPHOST::AddIplist] reparse host:%s", name);
    return true;
  }

  for (const uint32_t ip : addresses) {
    if (ip == 0) break;
    AddIp(*host, ip);
    EngineLog().Info(L"[P2SPHOST::AddIplist] %s - %s", name, IpToString(ip));
  }
  host->state = HostState::Resolved;
  return true;
}

// An address stays with its first host, unless that host has sent us on: the new name may live on the same server.
void P2SPHOST::AddIp(HostEntry& host, uint32_t ip) {
  IpEntry* const known = FindIp(ip);
  if ((known && known->state != IpState::Redirected) || host.address_count >= kMaxAddressesPerHost) return;
  ++host.address_count;
  if (!known) {
    addresses_[ip] = {.host = &host, .ip = ip};
    return;
  }
  --known->host->address_count;
  known->host = &host;
  known->state = IpState::Usable;
  redirects_.erase(ip);
}

void P2SPHOST::Refresh(uint32_t now) {
  for (HostEntry& host : hosts_) {
    if (host.state != HostState::WaitingToResolve || now - host.last_lookup_tick <= lookup_delay_seconds_ * 1000) {
      continue;
    }
    host.state = HostState::Resolving;
    host.last_lookup_tick = now;
    ResolveHost(host.name);
  }
  for (auto& [ip, address] : addresses_) {
    if (address.state == IpState::CoolingDown && address.cool_down-- <= 0) address.state = IpState::Usable;
    address.opened_since_refresh = 0;
  }
}

const IpEntry* P2SPHOST::PickIp(uint32_t now) {
  if (hosts_.empty()) {
    Fail(HostError::NoHost);
    return nullptr;
  }
  IpEntry* const address = SelectIp(now);
  if (!address) {
    Fail(IsResolving() ? HostError::NoAddressYet : HostError::NoAddress);
    EngineLog().Info(L"[P2SPHOST::PickIp] no IP available");
    return nullptr;
  }
  MarkIpInUse(*address);
  EngineLog().Info(L"[P2SPHOST::PickIp] IP: %s, traffic: %d, file: %s", IpToString(address->ip), address->bytes,
                   address->host->url);
  return address;
}

IpEntry* P2SPHOST::SelectIp(uint32_t now) {
  if (IpEntry* const untried = PickIpOrdered(now)) return untried;
  if (IpEntry* const fastest = PickIpFastest(now)) return fastest;
  return PickIpAny(now);
}

IpEntry* P2SPHOST::PickIpOrdered(uint32_t now) {
  for (IpEntry* const address : Candidates(now)) {
    if (!address->picked) return address;
  }
  return nullptr;
}

IpEntry* P2SPHOST::PickIpFastest(uint32_t now) {
  IpEntry* best = nullptr;
  uint32_t score_to_beat = kLeastUsefulScore - 1;
  for (auto& [ip, address] : addresses_) {
    if (address.state != IpState::Usable || address.uses == 0 || !CheckIpRate(address, now)) continue;
    const uint32_t score = address.bytes / (address.uses + kFailureWeight * address.failures);
    if (score <= score_to_beat) continue;
    best = &address;
    score_to_beat = score;
  }
  return best;
}

IpEntry* P2SPHOST::PickIpAny(uint32_t now) {
  const std::vector<IpEntry*> candidates = Candidates(now);
  return candidates.empty() ? nullptr : candidates.front();
}

// The addresses that may take a connection now, in the order in which they are to be tried.
std::vector<IpEntry*> P2SPHOST::Candidates(uint32_t now) {
  std::vector<IpEntry*> candidates;
  for (auto& [ip, address] : addresses_) {
    if (address.state == IpState::Usable && CheckIpRate(address, now)) candidates.push_back(&address);
  }
  if (ordered_) {
    std::ranges::stable_sort(candidates, ComparePriority);
  } else {
    Shuffle(candidates);
  }
  return candidates;
}

bool P2SPHOST::CheckIpRate(const IpEntry& address, uint32_t now) const {
  const HostEntry& host = *address.host;
  if (host.zone == HostZone::Backup && !BackupZoneSwitch) return false;
  if (address.opened_since_refresh >= connections_per_refresh_) return false;
  if (hosts_.size() == 1) return true;

  const int64_t age_ms = now - start_tick_;
  const bool is_spared = host.zone == HostZone::Cool || host.zone == HostZone::Backup;
  if (is_spared && age_ms < int64_t{EngineSettings.cool_time} * 1000 &&
      int64_t{host.connections} >= EngineSettings.cool_quota) {
    return false;
  }
  // The first connections are spread over the hosts that can take one now: a share kept for a host that is cooling
  // down or blocked would only stay empty.
  const size_t ready_hosts = std::ranges::count_if(hosts_, [&](const HostEntry& other) { return IsReady(other); });
  if (ready_hosts < 2) return true;
  if (age_ms < 1000) return max_connections_ / ready_hosts >= host.connections;
  if (age_ms < even_spread_seconds_ * 1000) return max_connections_ / 2 >= host.connections;
  return true;
}

bool P2SPHOST::IsReady(const HostEntry& host) const {
  if (host.zone == HostZone::Backup && !BackupZoneSwitch) return false;
  if (host.state == HostState::Resolving) return true;
  return std::ranges::any_of(addresses_, [&](const auto& entry) {
    return entry.second.host == &host && entry.second.state == IpState::Usable;
  });
}

bool P2SPHOST::ComparePriority(const IpEntry* a, const IpEntry* b) { return a->host->priority > b->host->priority; }

void P2SPHOST::MarkIpInUse(IpEntry& address) {
  address.picked = true;
  ++address.opened_since_refresh;
  ++address.uses;
  ++address.host->connections;
}

std::optional<std::wstring> P2SPHOST::PickUrl() {
  std::vector<const HostEntry*> usable;
  for (const HostEntry& host : hosts_) {
    if (host.state != HostState::Failed) usable.push_back(&host);
  }
  if (!usable.empty()) return usable[Random32() % usable.size()]->url;
  Fail(HostError::NoHost);
  return std::nullopt;
}

void P2SPHOST::SetErrorThreshold(uint32_t code, uint32_t threshold, int cool_down) {
  if (threshold == 0) return;
  error_rules_[code] = {threshold, cool_down};
  for (auto& [ip, address] : addresses_) {
    // This also gives a counter to an address that was resolved after the code first occurred.
    if (address.error_counts[code] >= threshold) address.state = IpState::Blocked;
    address.cool_down = std::min(address.cool_down, cool_down);
  }
}

bool P2SPHOST::BlockIp(uint32_t ip, uint32_t code) {
  const auto rule = error_rules_.find(code);
  if (rule == error_rules_.end()) return BlockIpNow(ip);
  IpEntry* const address = FindIpToBlock(ip);
  if (!address) return false;
  const auto counter = address->error_counts.find(code);
  if (counter == address->error_counts.end()) return true;

  const auto [threshold, cool_down] = rule->second;
  const uint32_t count = ++counter->second;
  if (count >= threshold) {
    address->state = IpState::Blocked;
    EngineLog().Info(L"[P2SPHOST::BlockIp] too much error(%d-%d). IP: %s", code, threshold, IpToString(ip));
  } else if (address->CanReturn()) {
    address->state = IpState::CoolingDown;
    address->cool_down = cool_down;
    EngineLog().Info(L"[P2SPHOST::BlockIp] mask error(%d-%d). IP: %s", code, count, IpToString(ip));
  }
  ++address->failures;
  return true;
}

bool P2SPHOST::BlockIpNow(uint32_t ip) {
  CTrackLog::Instance().AddEvent(task_id_, "HTTP_BLOCKIP", "IP:%s", IpToString(ip));
  IpEntry* const address = FindIpToBlock(ip);
  if (!address) return false;
  address->state = IpState::Blocked;
  ++address->failures;
  EngineLog().Info(L"[P2SPHOST::BlockIp] IP: %s", IpToString(ip));
  return true;
}

bool P2SPHOST::BlockUrl(std::wstring_view url) {
  const auto host = std::ranges::find(hosts_, url, &HostEntry::url);
  if (host == hosts_.end()) {
    EngineLog().Info(L"[P2SPHOST::BlockUrl] invalid URL: %s", url);
    return Fail(HostError::UnknownHost);
  }
  host->state = HostState::Failed;
  SetIpStates(*host, IpState::Blocked);
  EngineLog().Info(L"[P2SPHOST::BlockUrl] URL: %s", url);
  return true;
}

bool P2SPHOST::Redirect(uint32_t old_ip, std::wstring_view new_url) {
  IpEntry* const address = FindIp(old_ip);
  if (!address) return Fail(HostError::UnknownAddress);
  HostEntry& old_host = *address->host;

  // While the target cannot take connections of its own, the old host remains the way to it.
  const std::optional<HostAndPort> target = ParseUrl(new_url);
  if (target) {
    if (!__addurl(new_url, old_host.priority)) return false;
    const HostEntry& new_host = *FindHost(target->name);
    if (&new_host == &old_host || !CanServe(new_host)) return true;
    redirects_[old_ip] = ParseDottedIp(ToAnsi(target->name)).value_or(0);
    MarkIpInUse(*address);
  }
  old_host.state = HostState::Redirected;
  SetIpStates(old_host, IpState::Redirected);
  return target.has_value();
}

void P2SPHOST::UpdateCidTraffic(uint32_t ip, uint32_t bytes) {
  if (const auto redirect = redirects_.find(ip); redirect != redirects_.end()) ip = redirect->second;
  IpEntry* const address = FindIp(ip);
  if (!address) {
    EngineLog().Debug(L"[P2SPHOST::UpdateCidTraffic] ip(%s) not mapped!", IpToString(ip));
    return;
  }
  address->bytes += bytes;
  address->host->bytes += bytes;
}

bool P2SPHOST::IsResolving() const {
  return std::ranges::any_of(hosts_, [&](const HostEntry& host) { return CanServe(host); });
}

// Now or later.
bool P2SPHOST::CanServe(const HostEntry& host) const {
  if (host.state == HostState::Resolving || host.state == HostState::WaitingToResolve) return true;
  return std::ranges::any_of(addresses_,
                             [&](const auto& entry) { return entry.second.host == &host && entry.second.CanReturn(); });
}

std::string P2SPHOST::GetStatText() const {
  std::string text = "<";
  for (const auto& [ip, address] : addresses_) {
    text += Format("%s:%d-HOST(%s)-VOL(%u)-OK(%d)-ERR(%d),", IpToString(ip), address.host->port, address.host->name,
                   address.bytes, address.uses, address.failures);
  }
  int number = 0;
  for (const HostEntry& host : hosts_) {
    text += Format("HOST%d(%s)-PRI(%d)-ZONE(%d)-VOL(%u)-CNT(%d),", ++number, host.name, host.priority, host.zone,
                   host.bytes, host.connections);
  }
  return text + ">";
}

void P2SPHOST::Clear() {
  for (auto& [ip, address] : addresses_) address.error_counts.clear();
}

bool P2SPHOST::Fail(HostError error) {
  last_error_ = error;
  return false;
}

HostEntry* P2SPHOST::FindHost(std::wstring_view name) {
  const auto host = std::ranges::find(hosts_, name, &HostEntry::name);
  return host != hosts_.end() ? &*host : nullptr;
}

IpEntry* P2SPHOST::FindIp(uint32_t ip) {
  const auto entry = addresses_.find(ip);
  return entry != addresses_.end() ? &entry->second : nullptr;
}

IpEntry* P2SPHOST::FindIpToBlock(uint32_t ip) {
  IpEntry* const address = FindIp(ip);
  if (!address) {
    EngineLog().Info(L"[P2SPHOST::BlockIp] invalid IP: %s", IpToString(ip));
    Fail(HostError::UnknownAddress);
  }
  return address;
}

void P2SPHOST::SetIpStates(const HostEntry& host, IpState state) {
  for (auto& [ip, address] : addresses_) {
    if (address.host == &host && address.state != IpState::Blocked) address.state = state;
  }
}
