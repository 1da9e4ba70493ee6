#include "engine/peer/utp/utp_traversal.h"

namespace {

constexpr uint32_t kFallbackDelayMs = 5000;

bool IsRestricted(NatType type) { return type == NatType::Restricted || type == NatType::PortRestricted; }
bool IsSymmetric(NatType type) { return type == NatType::Sym || type == NatType::SymFirewall; }

bool IsDue(const std::optional<uint32_t>& deadline_ms, UtpTime now) {
  return deadline_ms && now.HasReached(*deadline_ms);
}

}  // namespace

ConnectMode ChooseConnectMode(NatType remote, NatType own, bool logged_in) {
  if (remote == NatType::Open) return ConnectMode::SynWithFallback;
  if (!logged_in) return remote == NatType::Cone ? ConnectMode::SynWithFallback : ConnectMode::WaitForLogin;
  if (IsSymmetric(remote)) return ConnectMode::PassiveOnly;
  if (IsRestricted(own) && remote != NatType::Cone) return ConnectMode::PassiveAndSyn;
  if (IsRestricted(remote) && own == NatType::Cone) return ConnectMode::PassiveAndSyn;
  if (IsSymmetric(own)) return ConnectMode::SynOnly;
  return ConnectMode::SynWithFallback;
}

void UtpTraversal::ArmFallback(UtpTime now) { fallback_deadline_ms_ = now.ms + kFallbackDelayMs; }

uint32_t UtpTraversal::CountTry(uint32_t jitter_ms, UtpTime now) {
  const uint32_t wait_ms = ++tries_ * settings_.traversal_base_ms + jitter_ms;
  retry_deadline_ms_ = now.ms + wait_ms;
  return wait_ms;
}

bool UtpTraversal::OnRequestAcked(uint32_t sequence, UtpTime now) {
  if (std::erase(pending_, sequence) == 0) return false;
  retry_deadline_ms_.reset();
  tries_ = 0;
  answer_deadline_ms_ = now.ms + settings_.timeout_ms;
  return true;
}

UtpTraversal::Step UtpTraversal::OnTick(bool syn_sent, UtpTime now) {
  if (IsDue(fallback_deadline_ms_, now)) {
    fallback_deadline_ms_.reset();
    return Step::SendRequest;
  }
  if (syn_sent) return Step::None;
  if (IsDue(retry_deadline_ms_, now)) return tries_ > settings_.traversal_retries ? Step::GiveUp : Step::SendRequest;
  return IsDue(answer_deadline_ms_, now) ? Step::GiveUp : Step::None;
}
