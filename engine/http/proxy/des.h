// The block cipher DES (FIPS 46-3). It keeps stored proxy passwords from being read at a glance, and no more than that.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

using DesBlock = std::array<uint8_t, 8>;

// Lookup tables and the key schedule.
struct DesTables;

// Wipes the key schedule and frees the tables.
void DesDone(DesTables* tables);

struct DesTablesDeleter {
  void operator()(DesTables* tables) const { DesDone(tables); }
};
using UniqueDesTables = std::unique_ptr<DesTables, DesTablesDeleter>;

UniqueDesTables DesInit();
void DesSetKey(DesTables& tables, const DesBlock& key);
DesBlock DesEncryptBlock(const DesTables& tables, const DesBlock& plain);
DesBlock DesDecryptBlock(const DesTables& tables, const DesBlock& cipher);
