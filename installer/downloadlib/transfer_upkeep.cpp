#include <algorithm>
#include <climits>

#include "installer/downloadlib/transfer.h"

namespace {

constexpr uint32_t kSilenceLimitSeconds = 300;
// The overall speed is judged only after this much time or data.
constexpr uint32_t kGraceSeconds = 120;
constexpr uint64_t kGraceBytes = 131072;
constexpr int kMinSpeed = 256;
// A connection this fast is kept however fast the others are.
constexpr int kAmpleSpeed = 131072;
constexpr int kLaggingFactor = 5;

int Speed(uint64_t bytes, uint32_t seconds) {
  return static_cast<int>(std::min<uint64_t>(bytes / std::max(seconds, 1u), INT_MAX));
}

uint32_t SecondsOpen(const Connection& connection) { return (GetTickCount() - *connection.open_tick) / 1000; }

}  // namespace

bool Transfer::KeepBooks(Connection* connection, uint32_t bytes, bool response_ended) {
  if (last_data_second_ && Seconds() - *last_data_second_ > kSilenceLimitSeconds) {
    throw DownloadError{kErrorReceiveTimeout, L"接收数据时超时"};
  }
  // Without ranges, or without a length, only the end of the response shows that there is no more.
  const bool ends_with_response = single_connection_ || content_length_ == 0;
  const auto is_complete = [&] {
    return ends_with_response ? response_ended : std::ranges::all_of(segments_, &DownloadSegment::IsComplete);
  };
  if (is_complete()) return true;
  UpdateSpeeds(bytes);

  Connection* freed = connection && connection->request && !ends_with_response ? TakeOver(*connection) : nullptr;
  if (is_complete()) return true;
  DropSlowConnections();

  // A segment is left without an owner when no server could be had for it; it must not be left for good.
  if (std::ranges::none_of(connections_, [](const Connection& c) { return c.segment.has_value(); }) && !freed) {
    freed = &connections_[0];
  }
  const auto orphan = std::ranges::find_if(
      segments_, [](const DownloadSegment& segment) { return !segment.IsComplete() && segment.owner == kNoOwner; });
  if (freed && orphan != segments_.end()) Open(*freed, orphan - segments_.begin());
  return false;
}

void Transfer::CountBytes(Connection& connection, uint32_t bytes) {
  Request& request = *connection.request;
  const uint32_t now = Seconds();
  if (request.bytes == 0) request.window = SpeedWindow{now};
  request.current_speed = request.window.Update(now, bytes).value_or(request.current_speed);
  request.bytes += bytes;
  request.server->bytes_read += bytes;
  bytes_read_ += bytes;
  last_data_second_ = now;
}

void Transfer::UpdateSpeeds(uint32_t bytes) {
  for (Connection& connection : connections_) {
    if (!connection.IsReceiving()) continue;
    Request& request = *connection.request;
    request.average_speed = Speed(request.bytes, SecondsOpen(connection));
    request.server->best_average = std::max(request.server->best_average, request.average_speed);
  }

  const uint32_t now = Seconds();
  const uint32_t since_start = (GetTickCount() - speed_start_tick_) / 1000;
  const uint64_t received = std::max(BytesHeld(segments_), resumed_) - resumed_;
  if (since_start > 0 && (since_start > kGraceSeconds || received > kGraceBytes)) {
    average_speed_ = Speed(received, since_start);
    if (average_speed_ < kMinSpeed) throw DownloadError{kErrorTooSlow, L"因下载速率太慢而被自动取消"};
  }
  current_speed_ = window_.Update(now, bytes).value_or(current_speed_);
}

// Requests are open-ended, so a connection that has finished its segment is already reading the next one. Returns the
// connection that is left without work, if any.
Connection* Transfer::TakeOver(Connection& connection) {
  DownloadSegment& own = segments_[*connection.segment];
  if (!own.IsComplete()) return nullptr;
  const uint64_t reached = std::exchange(own.position, own.end);

  for (size_t i = *connection.segment + 1; i < segments_.size(); ++i) {
    DownloadSegment& next = segments_[i];
    Connection* owner = next.owner == kNoOwner ? nullptr : &connections_[next.owner];
    if (reached >= next.end) {
      if (owner) Close(*owner, CloseReason::Overtaken);
      next.position = next.end;
      continue;
    }
    if (next.IsComplete() || (next.position > reached && (!owner || owner->IsReceiving()))) break;
    if (owner) Close(*owner, CloseReason::Displaced);
    next.position = reached;
    Assign(connection, i);
    return owner;
  }
  Close(connection, CloseReason::Finished);
  return &connection;
}

void Transfer::DropSlowConnections() {
  int fastest = 0;
  for (const Connection& connection : connections_) {
    if (connection.request) fastest = std::max(fastest, connection.request->current_speed);
  }

  for (Connection& connection : connections_) {
    if (!connection.request) continue;
    Server& server = *connection.request->server;
    const int speed = connection.request->current_speed;
    if (!connection.IsReceiving()) {
      if (SecondsOpen(connection) <= server.connect_wait_seconds) continue;
      server.connect_wait_seconds = std::min(server.connect_wait_seconds, UINT_MAX / 2) * 2;
    } else {
      if (speed == 0 || (speed >= kMinSpeed && (speed >= kAmpleSpeed || fastest / speed <= kLaggingFactor))) continue;
      ++server.slow_count;
    }
    const size_t segment = *connection.segment;
    Close(connection, CloseReason::TooSlow);
    Reopen(connection, segment);
  }
}
