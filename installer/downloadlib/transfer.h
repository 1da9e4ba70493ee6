// One download from its first request to its verdict. Built and destroyed on the caller's thread; in between, all but
// Cancel runs on the download thread. What ends the download is thrown as a DownloadError.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "installer/downloadlib/connection.h"
#include "installer/downloadlib/download_status.h"
#include "installer/downloadlib/response_extent.h"
#include "installer/downloadlib/segments.h"
#include "installer/downloadlib/target_file.h"

class Transfer {
 public:
  Transfer(DownloadSettings settings, DownloadStatus& status, RequestPool& requests);

  void Run();
  void Cancel();

 private:
  // The least time between two openings of one connection, so that a failing server is not hammered.
  static constexpr DWORD kReopenDelayMs = 3000;

  // What came of one event of a connection.
  enum class Outcome { ResponseEnded, MoreToCome, RequestFailed, RestartDownload, NoRanges, AlreadyClosed };

  struct Events {
    explicit Events(RequestPool& requests);
    UniqueHandle exit;
    std::array<UniqueHandle, kMaxConnections> connections;
  };

  // transfer.cpp: the event loop.
  void Download();
  void OpenFirstConnections();
  Connection* WaitForEvent();
  bool HandleEvent(Connection& connection);
  void OnFirstResponse(bool more_to_come);
  void FallBackToOneConnection();
  void Restart(bool single_connection);
  void CheckMd5();
  void Fail(DownloadError error);
  void Publish();
  uint32_t Seconds() const { return (GetTickCount() - start_tick_) / 1000; }

  // transfer_connections.cpp: opening and closing.
  void Open(Connection& connection, size_t segment, DWORD delay_ms = kReopenDelayMs);
  void Reopen(Connection& connection, size_t segment);
  void OpenUnownedSegments();
  void OpenDeferred();
  bool TryOpen(Connection& connection, size_t segment, DWORD delay_ms = kReopenDelayMs);
  Server* ChooseServer();
  DWORD SendRequest(Connection& connection, Server& server, uint64_t start);
  void Assign(Connection& connection, size_t segment);
  void Close(Connection& connection, CloseReason reason);
  void CloseAll(CloseReason reason);
  void ThrowIfNoneActive() const;

  // transfer_response.cpp: examining and reading responses.
  Outcome Process(Connection& connection, uint32_t& bytes);
  Outcome OnCompletionError(Connection& connection, DWORD error);
  std::optional<Outcome> ExamineHeaders(Connection& connection);
  Outcome OnErrorStatus(Connection& connection);
  void AskForCredentials(Connection& connection);
  std::optional<Outcome> CheckExtent(Connection& connection, const ResponseExtent& extent);
  Outcome ReadBody(Connection& connection, uint32_t& bytes);
  Outcome CountFailure(Server& server, DownloadError error);

  // transfer_upkeep.cpp: the bookkeeping after every event. The first gives true when the file is complete.
  bool KeepBooks(Connection* connection, uint32_t bytes, bool response_ended);
  void CountBytes(Connection& connection, uint32_t bytes);
  void UpdateSpeeds(uint32_t bytes);
  Connection* TakeOver(Connection& connection);
  void DropSlowConnections();

  // transfer_diagnostics.cpp
  std::wstring Diagnostics();

  const DownloadSettings settings_;
  DownloadStatus& status_;
  RequestPool& requests_;

  // In the order in which a start acquires them.
  std::vector<Server> servers_;
  Events events_;
  TargetFile file_;
  ConnectionAllowance allowance_;
  UniqueInternet session_;

  std::array<Connection, kMaxConnections> connections_;
  int last_served_ = 0;
  Segments segments_;
  // The last failure. Opening a connection clears it.
  DownloadError error_;

  bool awaiting_first_response_ = true;
  bool single_connection_ = false;
  bool laid_out_in_advance_ = false;
  // The download thread's id while the credential dialog is open.
  std::atomic<DWORD> dialog_thread_ = 0;

  uint64_t content_length_ = 0;
  // Outlives a restart, so that a later response without a length is still held to it.
  uint64_t stated_length_ = 0;
  uint64_t resumed_ = 0;
  uint64_t bytes_read_ = 0;
  std::optional<Md5Digest> md5_;

  DWORD start_tick_ = 0;
  // The overall average is judged from here: a restart begins again with nothing held.
  DWORD speed_start_tick_ = 0;
  std::optional<DWORD> first_event_ms_;
  std::optional<uint32_t> last_data_second_;
  SpeedWindow window_;
  int average_speed_ = 0;
  int current_speed_ = 0;
};
