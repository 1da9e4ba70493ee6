// The HTTP sources of one task: its hosts, their addresses and the health of each. It decides where the next connection
// goes. Task thread only. Addresses are in network byte order.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/win32.h"

// Admits the hosts of the backup zone. The first task that stays slow sets it, for the whole engine and for good.
inline bool BackupZoneSwitch = false;

enum class HostError : uint32_t {
  None = 0,
  MissingArgument = 0x10001001,
  UnknownAddress = 0x10001002,
  UnknownHost = 0x10001003,
  NoHost = 0x10001004,
  NoAddress = 0x10001005,     // and none will come
  NoAddressYet = 0x10001006,  // a host is being resolved, or an address is only busy or cooling down
  OutOfLookups = 0x10001008,
  TooManyHosts = 0x10001009,
  NotHttp = 0x1000100A,
};

enum class HostZone { Hot = 0, Cool = 1, Normal = 2, Backup = 3 };
enum class HostState { Resolving = 0, WaitingToResolve = 1, Resolved = 2, Failed = 3, Redirected = 4 };
enum class IpState { Usable = 0, Blocked = 1, CoolingDown = 2, Redirected = 3 };

struct HostEntry {
  std::wstring url;
  std::wstring name;
  uint16_t port = 80;
  int16_t priority = 0;
  uint32_t connections = 0;  // opened so far
  uint32_t address_count = 0;
  int lookups_left = 0;
  uint32_t last_lookup_tick = 0;
  HostZone zone = HostZone::Normal;
  uint32_t bytes = 0;
  HostState state = HostState::Resolving;
};

struct IpEntry {
  HostEntry* host = nullptr;
  uint32_t ip = 0;
  bool picked = false;
  uint32_t opened_since_refresh = 0;
  uint32_t uses = 0;
  uint32_t failures = 0;
  int cool_down = 0;  // in refreshes
  IpState state = IpState::Usable;
  uint32_t bytes = 0;
  std::map<uint32_t, uint32_t> error_counts;

  bool CanReturn() const { return state == IpState::Usable || state == IpState::CoolingDown; }
};

class P2SPHOST {
 public:
  struct HostAndPort {
    std::wstring name;
    uint16_t port;
  };

  explicit P2SPHOST(uint32_t now = GetTickCount()) : start_tick_(now) {}
  P2SPHOST(const P2SPHOST&) = delete;
  P2SPHOST& operator=(const P2SPHOST&) = delete;

  // For hosts added from now on: how often a name that gave no address is looked up again, and after how long.
  void SetReparse(uint32_t lookups, uint32_t delay_seconds);
  void SetRateLimits(uint32_t even_spread_seconds, uint32_t connections_per_refresh);

  // URLs separated by ";". Starts a lookup for each new host; the answers arrive as HttpMsgDns.
  bool AddUrlList(std::wstring_view urls, uint32_t max_connections, bool ordered, uint32_t task_id);
  bool __addurl(std::wstring_view url, int priority);
  std::optional<HostAndPort> ParseUrl(std::wstring_view url);
  void ResolveHost(const std::wstring& name);
  bool AddIplist(std::wstring_view name, std::span<const uint32_t> addresses);
  // Repeats lookups that are due, counts cool-downs down and lets every address take new connections.
  void Refresh(uint32_t now = GetTickCount());

  // The address for a new connection; null when there is none.
  const IpEntry* PickIp(uint32_t now = GetTickCount());
  // For use through a proxy, which resolves the name itself.
  std::optional<std::wstring> PickUrl();

  // An address cools down after each error of that code, until the threshold blocks it.
  void SetErrorThreshold(uint32_t code, uint32_t threshold, int cool_down);
  bool BlockIp(uint32_t ip, uint32_t code);
  bool BlockIpNow(uint32_t ip);
  bool BlockUrl(std::wstring_view url);
  bool Redirect(uint32_t old_ip, std::wstring_view new_url);
  void UpdateCidTraffic(uint32_t ip, uint32_t bytes);

  bool IsResolving() const;
  bool HasBackupHost() const { return has_backup_host_; }
  HostError LastError() const { return last_error_; }
  std::string GetStatText() const;
  // Forgets the errors counted so far.
  void Clear();

 private:
  struct ErrorRule {
    uint32_t threshold;
    int cool_down;
  };

  bool Fail(HostError error);
  HostEntry* FindHost(std::wstring_view name);
  IpEntry* FindIp(uint32_t ip);
  IpEntry* FindIpToBlock(uint32_t ip);
  void AssignZone(HostEntry& host);
  void AddIp(HostEntry& host, uint32_t ip);
  void SetIpStates(const HostEntry& host, IpState state);
  bool CanServe(const HostEntry& host) const;
  // Can take a connection now, or is being resolved.
  bool IsReady(const HostEntry& host) const;

  IpEntry* SelectIp(uint32_t now);
  IpEntry* PickIpOrdered(uint32_t now);
  IpEntry* PickIpFastest(uint32_t now);
  IpEntry* PickIpAny(uint32_t now);
  std::vector<IpEntry*> Candidates(uint32_t now);
  bool CheckIpRate(const IpEntry& address, uint32_t now) const;
  static bool ComparePriority(const IpEntry* a, const IpEntry* b);
  static void MarkIpInUse(IpEntry& address);

  HostError last_error_ = HostError::None;
  bool ordered_ = false;
  bool has_backup_host_ = false;
  uint32_t task_id_ = 0;
  uint32_t start_tick_;
  uint32_t max_connections_ = 8;
  uint32_t lookup_budget_ = 1;
  uint32_t lookup_delay_seconds_ = 3;
  uint32_t even_spread_seconds_ = 2;
  uint32_t connections_per_refresh_ = 5;
  std::list<HostEntry> hosts_;
  std::map<uint32_t, IpEntry> addresses_;
  std::map<uint32_t, ErrorRule> error_rules_;
  // From a redirected address to the new one; to 0 when the new host has a name.
  std::map<uint32_t, uint32_t> redirects_;
};
