// Finds the end of a response body that nobody wants, so that the next response on the connection can be read.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "engine/http/response_header.h"

class BodySkipper {
 public:
  // Has nothing to skip.
  BodySkipper() = default;
  explicit BodySkipper(const HttpResponseHeader& header);

  bool IsDone() const { return phase_ == Phase::Done; }
  // Gives the part of `data` that follows the body.
  ByteSpan Skip(ByteSpan data);

 private:
  enum class Phase { Done, Body, ChunkSize, ChunkExtension, ChunkData, Trailer };

  void OnSizeLineByte(char byte);
  void OnTrailerByte(char byte);

  Phase phase_ = Phase::Done;
  uint64_t remaining_ = 0;
  bool trailer_line_empty_ = true;
};
