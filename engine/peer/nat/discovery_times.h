// When the steps of joining the peer network happened, for the task statistics. Written on the network thread; any
// thread may read. Times are values of GetTickCount and 0 until the step has happened; addresses are in network order.
#pragma once

#include <atomic>
#include <cstdint>

// The members are named after their fields in the statistics.
struct DiscoveryTimeSet {
  std::atomic<uint32_t> StartStunTimeTicket = 0;
  std::atomic<uint32_t> FinishStunDnsTime = 0;
  std::atomic<uint32_t> FinishStunTime = 0;
  std::atomic<uint32_t> StunDnsIp = 0;

  std::atomic<uint32_t> StartTRAGDnsTimeTicket = 0;
  std::atomic<uint32_t> FinishAGDnsTime = 0;
  std::atomic<uint32_t> FinishTRDnsTime = 0;
  std::atomic<uint32_t> StartTRLoginTime = 0;
  std::atomic<uint32_t> FinishTRLoginTime = 0;
  std::atomic<uint32_t> TRDnsIP = 0;
};

inline DiscoveryTimeSet DiscoveryTimes;
