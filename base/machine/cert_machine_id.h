// The hardware identity to which a trust record is bound, such as
// "GenuineIntel:BFEBFBFF000306A9|ISKID:WD-1|AC:00AA...". It has nothing to do with the machine id of the statistics.
// Any thread may call these.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/md5_core.h"

// Each writes a terminated text and gives its length: 0 when the hardware does not answer, -1 when it does not fit.
int KwCertMachineIdString(std::span<char> buffer);
int KwCpuIdText(std::span<char> buffer);
int KwDiskIdText(std::span<char> buffer);
int KwMacIdText(std::span<char> buffer);

// The first six bytes, the first of them the most significant.
uint64_t KwMacToNumber(ByteSpan address);

// Computed once per process. False when there is no identity, with the reason recorded.
bool KwGetMachineIdDigest(Md5Digest& digest);
