// Cuts the bytes that a peer sends into its handshake and whole messages. It holds at most one message of the largest
// size. Pure; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

enum class PeerProtocol { Tcp = 1, Utp = 3 };

class PeerFramer {
 public:
  // With its length field.
  static constexpr size_t kMaxMessageSize = 128 * 1024;

  enum class Kind { Incomplete, Handshake, Message, Broken };

  struct Frame {
    Kind kind;
    // Unscrambled, and valid until more bytes are added.
    ByteSpan bytes;
  };

  explicit PeerFramer(PeerProtocol protocol) : protocol_(protocol) {}

  // Room to receive into; Commit says how much of it was filled. It is empty only while whole messages wait.
  std::span<uint8_t> FreeSpace();
  void Commit(size_t count) { end_ += count; }
  // Copies as much as there is room for, and returns that count.
  size_t Append(ByteSpan bytes);

  // Over TCP the handshake is recognised in either form, whatever `scrambled` says.
  Frame Next(bool scrambled);
  bool HasHandshake() const { return has_handshake_; }

 private:
  Frame NextHandshake(std::span<uint8_t> bytes);
  Frame NextMessage(std::span<uint8_t> bytes, bool scrambled);

  const PeerProtocol protocol_;
  bool has_handshake_ = false;
  Bytes buffer_;
  // The bytes that are not framed yet.
  size_t begin_ = 0;
  size_t end_ = 0;
};
