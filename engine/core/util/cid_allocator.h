// Hands out the connection ids that HTTP connections and peers share. Task thread only.
#pragma once

#include <cstdint>
#include <map>

enum class ConnectionKind { Peer = 1, Http = 2, Reserved = 3 };

class CCidAllocator {
 public:
  static CCidAllocator& Instance();

  explicit CCidAllocator(uint32_t first_id = 1) : next_id_(first_id) {}

  // Never 0, 0xFFFFFFFF or an id that is still in use.
  uint32_t Allocate(ConnectionKind kind);
  void Release(uint32_t id);
  // Not counting the two reserved ids.
  size_t InUse() const { return used_.size() - 2; }

 private:
  uint32_t next_id_;
  std::map<uint32_t, ConnectionKind> used_{{0, ConnectionKind::Reserved}, {UINT32_MAX, ConnectionKind::Reserved}};
};
