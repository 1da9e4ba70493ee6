// What the piece manager remembers of one source, beyond the life of its connections. Task thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/util/bit_field.h"

class HostRecord {
 public:
  // How long others wait for a source that delivers nothing.
  static constexpr uint32_t kPatienceMs = 15000;

  explicit HostRecord(bool is_server) : is_server_(is_server) {}

  // A server has every piece, also while no connection to it is open.
  bool IsServer() const { return is_server_; }

  // The blocks whose counted bytes came from here.
  bool HasServed(uint32_t block) const { return served_.IsSet(block); }
  bool HasServedAny() const { return !served_.Empty(); }
  void SetServed(uint32_t block, bool served) { Set(served_, block, served); }

  // The blocks that it served into a piece that failed its check.
  bool IsBarred(uint32_t block) const { return barred_.IsSet(block); }
  void SetBarred(uint32_t block, bool barred) { Set(barred_, block, barred); }

  // A source is active while it delivers, or asks for work without having left earlier work undone.
  bool IsActive(uint32_t now) const { return active_tick_ && now - *active_tick_ < kPatienceMs; }
  void NoteAsking(uint32_t now);
  void NoteWorkGiven() { owes_data_ = true; }
  void NoteData(uint32_t now);
  // For when the source has no chance to make up for undone work.
  void ForgiveWork() { owes_data_ = false; }

 private:
  static void Set(CBitField& blocks, uint32_t block, bool value);

  bool is_server_;
  // Both grow on demand, so that a source that delivers nothing costs nothing.
  CBitField served_;
  CBitField barred_;
  std::optional<uint32_t> active_tick_;
  bool owes_data_ = false;
};
