#include "engine/http/body_skipper.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr size_t kLineEndSize = 2;

}  // namespace

BodySkipper::BodySkipper(const HttpResponseHeader& header) {
  if (header.IsChunked()) {
    phase_ = Phase::ChunkSize;
  } else if (header.GetContentLength() > 0) {
    phase_ = Phase::Body;
    remaining_ = header.GetContentLength();
  }
}

ByteSpan BodySkipper::Skip(ByteSpan data) {
  ByteReader in{data};
  while (!IsDone() && in.Remaining() > 0) {
    if (phase_ == Phase::Body || phase_ == Phase::ChunkData) {
      remaining_ -= in.Take(std::min<uint64_t>(remaining_, in.Remaining())).size();
      if (remaining_ == 0) phase_ = phase_ == Phase::Body ? Phase::Done : Phase::ChunkSize;
    } else if (phase_ == Phase::Trailer) {
      OnTrailerByte(static_cast<char>(in.U8()));
    } else {
      OnSizeLineByte(static_cast<char>(in.U8()));
    }
  }
  return in.Rest();
}

void BodySkipper::OnSizeLineByte(char byte) {
  unsigned digit = 0;
  if (byte == '\n' && remaining_ == 0) {
    phase_ = Phase::Trailer;
  } else if (byte == '\n') {
    phase_ = Phase::ChunkData;
    remaining_ += kLineEndSize;
  } else if (phase_ == Phase::ChunkSize && std::from_chars(&byte, &byte + 1, digit, 16).ec == std::errc{}) {
    remaining_ = remaining_ * 16 + digit;
  } else {
    phase_ = Phase::ChunkExtension;
  }
}

void BodySkipper::OnTrailerByte(char byte) {
  if (byte == '\n' && trailer_line_empty_) phase_ = Phase::Done;
  if (byte != '\r') trailer_line_empty_ = byte == '\n';
}
