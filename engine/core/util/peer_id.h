// The id by which this engine is known to the tracker and to peers. Any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/util/guarded.h"

// "NuvP", the engine version as four digits, and twelve hexadecimal digits. Not terminated.
using PeerId = std::array<uint8_t, 20>;

inline constexpr int kEngineVersion = 63;

inline Guarded<PeerId> EnginePeerId;

// Each fills EnginePeerId anew. MakePeerId uses the network adapter, and the random form only when there is none.
void MakePeerId();
void MakeRandomPeerId();

// Twelve hexadecimal digits: the first adapter's address, with the clock mixed into its first two bytes.
std::optional<std::string> GetFirstMacText();

// The id that MakeRandomPeerId derives from a value of the performance counter.
PeerId PeerIdFromCounter(uint64_t counter);
