// The diary that a sample of the download tasks keeps for the statistics server. Any thread. Every operation on a task
// does nothing when the task has no record or was not sampled.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/format.h"

// Why a connection was closed, for the REASON field of a "CIDCLOSE" event.
enum class CloseReason {
  Release = 0,
  Stop = 1,
  HttpConn = 2,
  P2pConn = 3,
  HttpHdr = 4,
  HttpData = 5,
  MsgQueue = 6,
  PieceMgr = 7,
  KickHttp = 8,
  KickPeer = 9,
};

const wchar_t* CloseReasonName(CloseReason reason);

struct TrackSample {
  uint32_t tick = 0;
  uint32_t http_rate = 0;
  uint32_t http_connections = 0;
  uint32_t peer_rate = 0;
  uint32_t peer_connections = 0;
  uint32_t http_data = 0;
  uint32_t http_duplicate = 0;
  uint32_t peer_data = 0;
  uint32_t peer_duplicate = 0;
  int32_t percentage = 0;
};

struct TrackRecord {
  std::string info;
  std::string event;
  std::string time;
  uint32_t start_tick = 0;
  bool enabled = false;
  size_t size_limit = 0x100000;  // a section that is longer takes no further entries
};

class CTrackLog {
 public:
  static CTrackLog& Instance();

  // Draws whether the task is sampled. Does nothing when it has a record already.
  void AddRecord(uint32_t task_id);
  void RemoveRecord(uint32_t task_id);
  bool IsEnabled(uint32_t task_id);

  void Begin(uint32_t task_id);
  void Close(uint32_t task_id);
  std::string GetText(uint32_t task_id);

  void AddFieldText(uint32_t task_id, std::string_view name, std::string_view text);
  void AddTimeSample(uint32_t task_id, const TrackSample& sample);

  template <typename... Args>
  void AddField(uint32_t task_id, std::string_view name, std::string_view format, const Args&... args) {
    AddFormatted(task_id, Section::Info, name, format, {FormatArg(args)...});
  }
  template <typename... Args>
  void AddFieldW(uint32_t task_id, std::wstring_view name, std::wstring_view format, const Args&... args) {
    AddFormatted(task_id, Section::Info, name, format, {FormatArg(args)...});
  }
  template <typename... Args>
  void AddEvent(uint32_t task_id, std::string_view tag, std::string_view format, const Args&... args) {
    AddFormatted(task_id, Section::Event, tag, format, {FormatArg(args)...});
  }
  template <typename... Args>
  void AddEventW(uint32_t task_id, std::wstring_view tag, std::wstring_view format, const Args&... args) {
    AddFormatted(task_id, Section::Event, tag, format, {FormatArg(args)...});
  }

 private:
  enum class Section { Info, Event };

  void AddFormatted(uint32_t task_id, Section section, std::string_view name, std::string_view format, FormatArgs args);
  void AddFormatted(uint32_t task_id, Section section, std::wstring_view name, std::wstring_view format,
                    FormatArgs args);
  void AddEntry(uint32_t task_id, Section section, std::string_view name, std::string_view text);
  TrackRecord* FindEnabled(uint32_t task_id);

  std::mutex mutex_;
  std::map<uint32_t, TrackRecord> records_;
};
