#include "engine/core/log/track_log.h"

#include <iterator>

#include "common/encoding.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/util/random.h"

namespace {

constexpr size_t kMaxFormattedLength = 1023;

}  // namespace

const wchar_t* CloseReasonName(CloseReason reason) {
  static constexpr const wchar_t* kNames[] = {L"RELEASE",  L"STOP",     L"HTTPCONN", L"P2PCONN",  L"HTTPHDR",
                                              L"HTTPDATA", L"MSGQUEUE", L"PIECEMGR", L"KICKHTTP", L"KICKPEER"};
  const auto index = static_cast<size_t>(reason);
  return index < std::size(kNames) ? kNames[index] : L"UNKNOWN";
}

CTrackLog& CTrackLog::Instance() {
  // Never destroyed: a host that exits without Uninit leaves the threads that write to it running.
  static CTrackLog& log = *new CTrackLog;
  return log;
}

void CTrackLog::AddRecord(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  records_.try_emplace(task_id, TrackRecord{.enabled = PickPolicy(EngineSettings.track_sampling) == 0});
}

void CTrackLog::RemoveRecord(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  records_.erase(task_id);
}

bool CTrackLog::IsEnabled(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  return FindEnabled(task_id) != nullptr;
}

void CTrackLog::Begin(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  TrackRecord* record = FindEnabled(task_id);
  if (!record) return;
  record->start_tick = GetTickCount();
  record->info = "<INFO><FIELD:VALUE>,";
  record->event = "<EVENT><TICK EVENTNAME:DESCRIPTION>,";
  record->time = "<TIME><TICK HTTPRATE/HTTPCONN-P2PRATE/P2PCONN-HTTPDATA/HTTPDUP-P2PDATA/P2PDUP-PERCENTAGE>,";
  for (size_t i = 0; i < kPolicyCount; ++i) record->info += Format("%s:%u,", PolicyTable[i].key, ActivePolicy.At(i));
}

void CTrackLog::Close(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  TrackRecord* record = FindEnabled(task_id);
  if (!record) return;
  record->info += "</INFO>";
  record->event += "</EVENT>";
  record->time += "</TIME>";
  record->start_tick = 0;
}

std::string CTrackLog::GetText(uint32_t task_id) {
  const std::lock_guard lock{mutex_};
  const TrackRecord* record = FindEnabled(task_id);
  return record ? record->info + record->event + record->time : std::string{};
}

void CTrackLog::AddFieldText(uint32_t task_id, std::string_view name, std::string_view text) {
  AddEntry(task_id, Section::Info, name, text);
}

void CTrackLog::AddTimeSample(uint32_t task_id, const TrackSample& sample) {
  const std::lock_guard lock{mutex_};
  TrackRecord* record = FindEnabled(task_id);
  if (!record || record->time.size() > record->size_limit) return;
  record->time += Format("<%d %u/%u-%u/%u-%u/%u-%u/%u-%d%%>,", sample.tick - record->start_tick, sample.http_rate,
                         sample.http_connections, sample.peer_rate, sample.peer_connections, sample.http_data,
                         sample.http_duplicate, sample.peer_data, sample.peer_duplicate, sample.percentage);
}

void CTrackLog::AddFormatted(uint32_t task_id, Section section, std::string_view name, std::string_view format,
                             FormatArgs args) {
  if (IsEnabled(task_id)) AddEntry(task_id, section, name, FormatList(format, args).substr(0, kMaxFormattedLength));
}

void CTrackLog::AddFormatted(uint32_t task_id, Section section, std::wstring_view name, std::wstring_view format,
                             FormatArgs args) {
  if (!IsEnabled(task_id)) return;
  AddEntry(task_id, section, ToAnsi(name), ToAnsi(FormatList(format, args).substr(0, kMaxFormattedLength)));
}

void CTrackLog::AddEntry(uint32_t task_id, Section section, std::string_view name, std::string_view text) {
  const std::lock_guard lock{mutex_};
  TrackRecord* record = FindEnabled(task_id);
  if (!record) return;
  if (section == Section::Info && record->info.size() <= record->size_limit) {
    record->info += Format("%s:%s,", name, text);
  } else if (section == Section::Event && record->event.size() <= record->size_limit) {
    record->event += Format("<%d %s:%s>,", GetTickCount() - record->start_tick, name, text);
  }
}

TrackRecord* CTrackLog::FindEnabled(uint32_t task_id) {
  const auto found = records_.find(task_id);
  return found != records_.end() && found->second.enabled ? &found->second : nullptr;
}
