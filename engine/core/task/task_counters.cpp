#include "engine/core/task/task_counters.h"

#include "common/format.h"
#include "common/win32.h"
#include "engine/http/http_status.h"

void HttpErrorCounts::Count(int socket_error, int http_status) {
  if (socket_error == WSAECONNREFUSED) ++refused;
  if (socket_error == WSAETIMEDOUT) ++timed_out;
  if (socket_error == WSAECONNRESET) ++reset;
  if (socket_error == WSAECONNABORTED) ++aborted;

  if (http_status == kHttpRangeNotSatisfiable) {
    ++status_416;
  } else if (http_status == kHttpBadGateway) {
    ++status_502;
  } else if (http_status == kHttpUnavailable) {
    ++status_503;
  } else if (http_status >= kHttpFirstError) {
    ++other_status;
  }
}

void HostErrorRing::Add(uint32_t ip, uint32_t close_reason) {
  entries_[next_] = {ip, close_reason};
  next_ = (next_ + 1) % entries_.size();
}

std::wstring HostErrorRing::Text() const {
  std::wstring text;
  for (const Entry& entry : entries_) {
    if (entry.ip == 0) break;
    text += Format(L",IP|%u,ER|%u", entry.ip, entry.close_reason);
  }
  return text;
}
