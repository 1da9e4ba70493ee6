// What the piece manager knows of one connection. Task thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/piece/file_geometry.h"
#include "engine/core/piece/transport_kind.h"
#include "engine/core/util/bit_field.h"
#include "engine/core/util/cid_allocator.h"

// A stretch of the file that a connection was asked for. Offsets are absolute; `end` is exclusive.
struct RangeEntry {
  uint32_t alloc_tick;
  uint64_t begin;
  uint64_t end;
  uint64_t write_position;
  // The blocks below have been counted.
  uint64_t accounted_position;
  // The piece failed its check while this range stood inside one of its blocks, whose start the disk then dropped.
  bool spoiled = false;
};

class HostRecord;

struct PartRecord {
  void SetGeometry(uint64_t length) { geometry = FileGeometry{length}; }
  uint32_t BlockLength(uint32_t block) const { return geometry.BlockLength(block); }

  bool IsPeer() const { return kind == ConnectionKind::Peer; }
  bool IsBusy() const { return !ranges.empty(); }
  bool HasPiece(uint32_t piece) const { return !IsPeer() || bitfield.IsSet(piece); }
  // A peer that has every piece.
  bool IsSeed() const;
  // Whether its window has room for another request. Only a peer that has proved itself gets more than one at a time.
  bool CanRequest() const;

  FileGeometry geometry;
  CBitField bitfield;
  uint32_t cid = 0;
  // Owned by the piece manager.
  HostRecord* host = nullptr;
  ConnectionKind kind = ConnectionKind::Http;
  int peer_version = 0;
  TransportKind transport = TransportKind::Tcp;
  uint32_t create_tick = 0;
  uint32_t last_alloc_tick = 0;
  uint32_t last_data_tick = 0;
  uint64_t useful_bytes = 0;
  uint64_t duplicate_bytes = 0;
  std::vector<RangeEntry> ranges;
};
