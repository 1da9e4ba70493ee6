#include "installer/downloadlib/transfer.h"

namespace {

constexpr int kLibraryBuild = 1021;

std::wstring Describe(const TimingRecord& record, DWORD download_start) {
  const auto since_start = [&](std::optional<DWORD> tick) {
    return tick ? static_cast<int>(*tick - record.start_tick) : -1;
  };
  return Format(L"TICK:%c%d-%d,%d,%d,%d,%d,%d,%d", record.reason, record.server, record.start_tick - download_start,
                since_start(record.ticks.resolved), since_start(record.ticks.connected), since_start(record.ticks.sent),
                since_start(record.ticks.redirected), since_start(record.ticks.completed),
                since_start(record.close_tick));
}

}  // namespace

// A compact account for the support desk, appended to the error text of every download.
std::wstring Transfer::Diagnostics() {
  const uint32_t seconds = std::max(Seconds(), 1u);
  std::wstring text =
      Format(L" -- M%d B%u T%u S%u P%u R%u, U%d, V%d", single_connection_, first_event_ms_.value_or(0) / 100, seconds,
             bytes_read_ / seconds, current_speed_, settings_.connections, servers_.size(), kLibraryBuild);
  for (const Server& server : servers_) {
    text += Format(L"<R%u E%u B%I64d S%u L%d D%d C%u> ", server.failures, server.last_error, server.bytes_read,
                   server.last_status, server.length_problem, server.no_random_access, server.slow_count);
  }

  std::vector<const TimingRecord*> records;
  for (const Connection& connection : connections_) {
    if (connection.timing && connection.timing->close_tick) records.push_back(&*connection.timing);
  }
  if (records.empty()) return text;
  SYSTEMTIME time;
  GetSystemTime(&time);
  text += Describe(*records[time.wMilliseconds % records.size()], start_tick_);
  if (const auto close_time = requests_.TakeCloseTime()) text += Format(L"-%d", *close_time);
  return text;
}
