// What a task counts of its HTTP connections, for its finish message.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// How often connections ended with each of the errors that the statistics tell apart.
struct HttpErrorCounts {
  void Count(int socket_error, int http_status);

  int32_t refused = 0;
  int32_t timed_out = 0;
  int32_t reset = 0;
  int32_t aborted = 0;
  int32_t status_416 = 0;
  int32_t status_502 = 0;
  int32_t status_503 = 0;
  int32_t other_status = 0;
};

// The last ten failures of HTTP hosts.
class HostErrorRing {
 public:
  void Add(uint32_t ip, uint32_t close_reason);
  // In the order of the slots, as the finish message lists them.
  std::wstring Text() const;

 private:
  struct Entry {
    uint32_t ip;
    uint32_t close_reason;
  };

  std::array<Entry, 10> entries_{};
  size_t next_ = 0;
};
