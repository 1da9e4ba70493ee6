// How a host can be reached from outside. The values travel in tracker datagrams.
#pragma once

#include <atomic>
#include <cstdint>

enum class NatType : uint8_t {
  Open = 0,  // no NAT, or a port that the router forwards
  Cone = 1,
  Restricted = 2,
  PortRestricted = 3,
  Sym = 4,
  SymFirewall = 5,
  Blocked = 6,  // the STUN server never answered
  Untested = 7,
};

inline bool IsNatTypeKnown(NatType type) { return type < NatType::Blocked; }

// This host's class. Any thread may read it.
inline std::atomic<NatType> EngineNatType = NatType::Untested;
