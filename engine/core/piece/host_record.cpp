/*
 * Stamps when a source last showed life, ignoring its requests while it owes data, and grows block
 * sets before marking.
 */
#include "engine/core/piece/host_record.h"

void HostRecord::NoteAsking(uint32_t now) {
  if (!owes_data_) active_tick_ = now;
}

void HostRecord::NoteData(uint32_t now) {
  owes_data_ = false;
  active_tick_ = now;
}

void HostRecord::Set(CBitField& blocks, uint32_t block, bool value) {
  if (value) blocks.Grow(static_cast<int>(block / 8 + 1) - blocks.Length());
  blocks.SetBit(block, value);
}
