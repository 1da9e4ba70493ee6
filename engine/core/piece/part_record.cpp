#include "engine/core/piece/part_record.h"

#include "engine/core/config/policy.h"

namespace {

constexpr size_t kWideWindow = 5;
constexpr uint64_t kProvenBytes = 81920;
// Older engines cannot take several requests at once over UDP.
constexpr int kFirstUtpVersion = 60;

}  // namespace

bool PartRecord::IsSeed() const {
  if (!IsPeer() || geometry.piece_count == 0) return false;
  // Not by counting, because a stranger may set bits beyond the last piece.
  for (uint32_t piece = 0; piece < geometry.piece_count; ++piece) {
    if (!bitfield.IsSet(piece)) return false;
  }
  return true;
}

bool PartRecord::CanRequest() const {
  const bool utp_enabled = ActivePolicy[Policy::UTPENABLE_NAT0] || ActivePolicy[Policy::UTPENABLE_DOWN];
  const bool reliable = transport == TransportKind::Tcp || (utp_enabled && peer_version >= kFirstUtpVersion);
  const bool wide = IsPeer() && useful_bytes > kProvenBytes && reliable;
  return ranges.size() < (wide ? kWideWindow : 1);
}
