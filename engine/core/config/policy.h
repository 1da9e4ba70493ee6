// The tunable limits of tasks, HTTP connections and peers. Any thread may read them: ActivePolicy[Policy::MAXHTTPCONN].
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Named as the keys of livep.dat, in the order of PolicyTable.
enum class Policy {
  HTTPTIMEOUT,  // seconds
  TASKTIMEOUT,  // seconds
  P2PHAVESIZE,  // bytes
  P2PTORRENTNUM,
  P2PFULLQRY,  // seconds
  P2PPARTQRY,  // seconds
  MAXCONNMSG,
  TASKBLKINT,  // seconds
  SINGLESIZE,  // bytes
  FIVESIZE,    // bytes
  MAXHTTPCONN,
  IPBLKINT,
  IPEVENINT,
  IPCNTPSEC,
  HTTPMINPIECE,
  P2PWINSIZE,
  UTPENABLE_NAT0,
  UTPENABLE_DOWN,
  UTPENABLE_UP,
  UTPENABLE_CRC,
  UTPDELAY_TARGET,
  UTPMINRTO,
  UTPTIMEOUT,
  UTPTRAVERSAL,
  UTPTRAVERSAL_BASE,
  UTPWINDOW_FACTOR,
  UTPDUPLICATE_ACK,
  UTPFASTRESEND,
  UTPCWNDPERRTT,
  UTPDELAYACK_BYTES,
  UTPDELAYACK_TICK,
  UTPRESEND_BASE,
  UTPKEEPALIVE,
  PROBABILITY2,
};

inline constexpr size_t kPolicyCount = 34;

struct PolicyDescriptor {
  const wchar_t* key;
  uint32_t default_value;
  uint32_t maximum;
  uint32_t minimum;
  // From the file's unit (KiB, MiB) to bytes.
  int shift = 0;
};

inline constexpr std::array<PolicyDescriptor, kPolicyCount> PolicyTable{{
    {L"HTTPTIMEOUT", 6, 30, 2},
    {L"TASKTIMEOUT", 30, 60, 10},
    {L"P2PHAVESIZE", 10, 30, 0, 20},
    {L"P2PTORRENTNUM", 5, 10, 1},
    {L"P2PFULLQRY", 60, 120, 30},
    {L"P2PPARTQRY", 360, 600, 60},
    {L"MAXCONNMSG", 20, 30, 1},
    {L"TASKBLKINT", 10, 30, 1},
    {L"SINGLESIZE", 32, 256, 1, 10},
    {L"FIVESIZE", 2, 16, 1, 20},
    {L"MAXHTTPCONN", 30, 40, 1},
    {L"IPBLKINT", 3, 10, 1},
    {L"IPEVENINT", 2, 10, 0},
    {L"IPCNTPSEC", 5, 10, 1},
    {L"HTTPMINPIECE", 2, 8, 1},
    {L"P2PWINSIZE", 2, 8, 1},
    {L"UTPENABLE_NAT0", 0, 1, 0},
    {L"UTPENABLE_DOWN", 1, 1, 0},
    {L"UTPENABLE_UP", 1, 1, 0},
    {L"UTPENABLE_CRC", 1, 1, 0},
    {L"UTPDELAY_TARGET", 100000, 1000000, 100},
    {L"UTPMINRTO", 500, 10000, 50},
    {L"UTPTIMEOUT", 30000, 1024000, 500},
    {L"UTPTRAVERSAL", 3, 15, 0},
    {L"UTPTRAVERSAL_BASE", 2500, 150000, 500},
    {L"UTPWINDOW_FACTOR", 100, 10000, 5},
    {L"UTPDUPLICATE_ACK", 3, 31, 1},
    {L"UTPFASTRESEND", 4, 64, 0},
    {L"UTPCWNDPERRTT", 3000, 64000, 50},
    {L"UTPDELAYACK_BYTES", 4100, 1048576, 50},
    {L"UTPDELAYACK_TICK", 5, 1000, 0},
    {L"UTPRESEND_BASE", 2000, 30000, 50},
    {L"UTPKEEPALIVE", 30000, 1048576, 50},
    {L"PROBABILITY2", 200, 10000, 1},
}};

using PolicySet = std::array<int32_t, kPolicyCount>;

constexpr PolicySet DefaultPolicy() {
  PolicySet set{};
  for (size_t i = 0; i < kPolicyCount; ++i) set[i] = PolicyTable[i].default_value << PolicyTable[i].shift;
  return set;
}

class PolicyValues {
 public:
  int32_t operator[](Policy policy) const { return At(static_cast<size_t>(policy)); }
  int32_t At(size_t index) const { return values_[index]; }

  void Set(Policy policy, int32_t value) { values_[static_cast<size_t>(policy)] = value; }
  void Assign(const PolicySet& set) {
    for (size_t i = 0; i < kPolicyCount; ++i) values_[i] = set[i];
  }

 private:
  std::array<std::atomic<int32_t>, kPolicyCount> values_{};
};

// The set in force: all zeros until livep.dat has been read.
inline PolicyValues ActivePolicy;
