// How an outgoing uTP connection gets through NATs: by a SYN, by asking the tracker to have the peer connect to us (a
// "passive connect"), or both. This is the choice and its timers; the socket does the sending. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/peer/nat/nat_type.h"
#include "engine/peer/utp/utp_types.h"

enum class ConnectMode { WaitForLogin, SynOnly, SynWithFallback, PassiveAndSyn, PassiveOnly };

ConnectMode ChooseConnectMode(NatType remote, NatType own, bool logged_in);

class UtpTraversal {
 public:
  enum class Step { None, SendRequest, GiveUp };

  explicit UtpTraversal(const UtpSettings& settings) : settings_(settings) {}

  // Asks for a request later on, unless the peer is heard before.
  void ArmFallback(UtpTime now);
  void OnPeerHeard() { fallback_deadline_ms_.reset(); }

  // Returns how long it is until the next try.
  uint32_t CountTry(uint32_t jitter_ms, UtpTime now);
  void OnRequestSent(uint32_t sequence) { pending_.push_back(sequence); }
  // True when the tracker's acknowledgement was for one of our requests.
  bool OnRequestAcked(uint32_t sequence, UtpTime now);

  // Once a SYN is out, its own time-out decides when to give up.
  Step OnTick(bool syn_sent, UtpTime now);

 private:
  const UtpSettings settings_;
  std::optional<uint32_t> fallback_deadline_ms_;
  std::optional<uint32_t> retry_deadline_ms_;
  // The tracker has passed the request on, and the peer should connect by then.
  std::optional<uint32_t> answer_deadline_ms_;
  uint32_t tries_ = 0;
  std::vector<uint32_t> pending_;
};
