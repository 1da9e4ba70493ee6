// One of a download's ten lanes. It carries one request at a time, for one segment.
#pragma once

#include <array>
#include <optional>

#include "installer/downloadlib/request_pool.h"
#include "installer/downloadlib/servers.h"
#include "installer/downloadlib/speed_window.h"

// The values are the letters shown in the diagnostics.
enum class CloseReason : char {
  Finished = 'F',
  Overtaken = 'O',
  Displaced = 'D',
  TooSlow = 'T',
  Abandoned = 'A',
  Restart = 'R',
  CleanUp = 'C',
  Unknown = 'U',
};

// The life of a connection's first request, for the diagnostics.
struct TimingRecord {
  int server = 0;
  DWORD start_tick = 0;
  RequestTicks ticks;
  std::optional<DWORD> close_tick;
  CloseReason reason = CloseReason::Unknown;
};

// What belongs to one request and starts afresh with the next.
struct Request {
  UniqueInternet handle;
  RequestPool::Context* context = nullptr;
  Server* server = nullptr;
  uint64_t start = 0;  // beyond 0 the request is ranged
  bool headers_handled = false;
  uint64_t bytes = 0;
  SpeedWindow window;
  int average_speed = 0;
  int current_speed = 0;  // 0 until the window first reports
};

struct Connection {
  // Counts from 1, as in the error texts.
  int Number() const { return index + 1; }
  bool IsReceiving() const { return request && request->bytes > 0; }
  bool IsDeferred() const { return segment && !request; }

  int index = 0;
  std::optional<size_t> segment;  // set while the connection is active
  std::optional<Request> request;
  std::optional<DWORD> open_tick;
  RequestSink sink;
  std::optional<TimingRecord> timing;
};
