#include "installer/downloadlib/transfer.h"

namespace {

constexpr DWORD kEventWaitMs = 1800;
constexpr DWORD kRestartPauseMs = 5000;
constexpr DWORD kQuitRetryMs = 500;
constexpr uint64_t kMinSplitLength = 32768;

}  // namespace

Transfer::Events::Events(RequestPool& requests) : exit(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!exit) throw DownloadError(GetLastError(), L"创建退出事件对象失败");
  for (size_t i = 0; i < connections.size(); ++i) {
    connections[i].Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!connections[i]) throw DownloadError(GetLastError(), L"创建第%d下载事件对象失败", i + 1);
  }
  requests.PrepareCloseWait();
}

Transfer::Transfer(DownloadSettings settings, DownloadStatus& status, RequestPool& requests)
    : settings_(std::move(settings)),
      status_(status),
      requests_(requests),
      servers_(ParseAddressList(settings_.addresses)),
      events_(requests),
      file_(settings_.path, settings_.resume),
      allowance_(settings_.connections),
      session_(OpenSession(settings_.user_agent, RequestPool::OnStatus)),
      segments_(1),
      laid_out_in_advance_(settings_.lay_out_in_advance),
      content_length_(settings_.expected_size) {
  for (int i = 0; i < kMaxConnections; ++i) {
    connections_[i].index = i;
    connections_[i].sink.event = std::move(events_.connections[i]);
  }
  Publish();
}

void Transfer::Run() {
  start_tick_ = speed_start_tick_ = GetTickCount();
  try {
    Download();
    if (settings_.md5) CheckMd5();
    error_ = {};
    file_.Keep();
  } catch (const DownloadError& error) {
    Fail(error);
  } catch (const std::bad_alloc&) {
    Fail(OutOfMemory(ERROR_OUTOFMEMORY).SpoilsFile());
  }
  CloseAll(CloseReason::CleanUp);
  for (Server& server : servers_) server.connection.Reset();
  file_.Close();
  error_.text += Diagnostics();
  Publish();
  status_.SetState(HttpObjectState::Ended);
}

void Transfer::Cancel() {
  SetEvent(events_.exit.Get());
  const DWORD thread = dialog_thread_;
  if (thread != 0 && !PostThreadMessageW(thread, WM_QUIT, 0, 0)) {
    Sleep(kQuitRetryMs);
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }
}

void Transfer::Download() {
  OpenFirstConnections();
  for (;;) {
    Publish();
    bool complete;
    if (Connection* connection = WaitForEvent()) {
      complete = HandleEvent(*connection);
    } else {
      OpenDeferred();
      complete = KeepBooks(nullptr, 0, false);
    }
    if (status_.CallbackCancelled()) throw CancelledByUser();
    if (complete) return;
  }
}

void Transfer::OpenFirstConnections() {
  auto restored = settings_.resume ? file_.Resume(settings_.resume_tag, settings_.expected_size) : std::nullopt;
  if (restored) {
    segments_ = std::move(*restored);
    content_length_ = segments_.back().end;
    resumed_ = BytesHeld(segments_);
    laid_out_in_advance_ = true;
  } else {
    segments_ = LayOutSegments(content_length_, laid_out_in_advance_ ? allowance_.Granted() : 1);
  }
  OpenUnownedSegments();
}

Connection* Transfer::WaitForEvent() {
  // The wait favours the front of the list, so the exit event leads and the connections take turns.
  const auto in_turn = [this](DWORD place) -> Connection& {
    return connections_[(last_served_ + place) % kMaxConnections];
  };
  std::array<HANDLE, 1 + kMaxConnections> handles{events_.exit.Get()};
  for (DWORD place = 1; place < handles.size(); ++place) handles[place] = in_turn(place).sink.event.Get();

  const DWORD result = WaitForMultipleObjects(handles.size(), handles.data(), FALSE, kEventWaitMs);
  if (result == WAIT_TIMEOUT) return nullptr;
  if (result == WAIT_OBJECT_0) throw CancelledByUser();
  if (result >= handles.size()) throw DownloadError(GetLastError(), L"等待下载事件时出现错误");
  if (!first_event_ms_) first_event_ms_ = GetTickCount() - start_tick_;
  Connection& connection = in_turn(result);
  last_served_ = connection.index;
  return &connection;
}

bool Transfer::HandleEvent(Connection& connection) {
  uint32_t bytes = 0;
  const Outcome outcome = Process(connection, bytes);
  if (bytes > 0) CountBytes(connection, bytes);

  switch (outcome) {
    case Outcome::ResponseEnded:
    case Outcome::MoreToCome:
      if (awaiting_first_response_) OnFirstResponse(outcome == Outcome::MoreToCome);
      break;
    case Outcome::RequestFailed: {
      const size_t segment = *connection.segment;
      Close(connection, CloseReason::Abandoned);
      Reopen(connection, segment);
      break;
    }
    case Outcome::RestartDownload:
      Close(connection, CloseReason::Abandoned);
      CloseAll(CloseReason::Restart);
      if (WaitForSingleObject(events_.exit.Get(), kRestartPauseMs) != WAIT_TIMEOUT) throw CancelledByUser();
      Restart(false);
      break;
    case Outcome::NoRanges:
      Close(connection, CloseReason::Abandoned);
      FallBackToOneConnection();
      break;
    case Outcome::AlreadyClosed:
      break;
    default:
      throw DownloadError{kErrorInvalidReadState, L"出现了无效的读状态"};
  }

  const bool complete = KeepBooks(&connection, bytes, outcome == Outcome::ResponseEnded);
  // Bytes that a restart has just thrown away are no progress.
  if (bytes > 0 && BytesHeld(segments_) > 0) {
    Publish();
    status_.SetState(HttpObjectState::Receiving);
  }
  return complete;
}

void Transfer::OnFirstResponse(bool more_to_come) {
  awaiting_first_response_ = false;
  Publish();
  status_.SetState(HttpObjectState::Responded);
  if (!more_to_come || single_connection_) return;
  if (!laid_out_in_advance_) {
    const DownloadSegment first = segments_[0];
    segments_ = LayOutSegments(content_length_, content_length_ < kMinSplitLength ? 1 : allowance_.Granted());
    segments_[0].position = first.position;
    segments_[0].owner = first.owner;
  }
  OpenUnownedSegments();
}

void Transfer::FallBackToOneConnection() {
  for (Connection& connection : std::span{connections_}.subspan(1)) Close(connection, CloseReason::Restart);
  const Connection& first = connections_[0];
  // A request whose headers are still to come has not shown yet that it is any better.
  if (first.segment != 0u || !first.request || first.request->start != 0 || !first.request->headers_handled) {
    Restart(true);
    return;
  }
  single_connection_ = true;
  resumed_ = 0;
  segments_ = {{.end = content_length_, .position = segments_[0].position, .owner = first.index}};
  file_.CutTo(segments_[0].position);
}

void Transfer::Restart(bool single_connection) {
  CloseAll(CloseReason::Restart);
  single_connection_ = single_connection;
  laid_out_in_advance_ = false;
  awaiting_first_response_ = true;
  content_length_ = settings_.expected_size;
  resumed_ = 0;
  speed_start_tick_ = GetTickCount();
  segments_ = LayOutSegments(content_length_, 1);
  for (Server& server : servers_) {
    if (std::exchange(server.set_aside, false)) server.given_up = false;
    server.peer = {};
  }
  status_.SetState(HttpObjectState::Starting);
  file_.CutTo(0);
  Open(connections_[0], 0);
}

void Transfer::CheckMd5() {
  md5_ = file_.Digest();
  if (md5_ != settings_.md5) throw DownloadError{kErrorMd5Mismatch, L"文件的MD5校验不正确"}.SpoilsFile();
}

void Transfer::Fail(DownloadError error) {
  if (settings_.resume && !single_connection_ && !error.spoils_file) {
    file_.SaveForResume(segments_, settings_.resume_tag);
  }
  error_ = error.code != 0 ? std::move(error) : DownloadError{kErrorUnexplained, L"没有正确设置错误信息"};
}

void Transfer::Publish() {
  DownloadReport report{.content_length = content_length_,
                        .received = BytesHeld(segments_),
                        .resumed = resumed_,
                        .speeds = {.overall_average = average_speed_, .overall_current = current_speed_},
                        .md5 = md5_};
  for (const Connection& connection : connections_) {
    if (!connection.request) continue;
    report.speeds.averages[report.speeds.count] = connection.request->average_speed;
    report.speeds.currents[report.speeds.count++] = connection.request->current_speed;
  }
  for (const Server& server : servers_) report.peers[report.server_count++] = server.peer;
  status_.SetReport(report);
  status_.SetError(error_);
}
