// What the connection scheduler of CAsyncNetwork sees of a socket that wants to connect. Network thread only.
#pragma once

#include <atomic>

enum class ConnectState { None = 0, Connecting = 1, Waiting = 2, Connected = 3, Closed = 4 };

class PendingConnection {
 public:
  PendingConnection() = default;
  PendingConnection(const PendingConnection&) = delete;
  PendingConnection& operator=(const PendingConnection&) = delete;
  // Leaves the scheduler's list.
  virtual ~PendingConnection();

  // A slot has become free for a waiting connection.
  virtual void StartConnect() = 0;
  virtual void SetConnectState(ConnectState state) { connect_state_ = state; }

  ConnectState GetConnectState() const { return connect_state_; }
  bool IsWaiting() const { return connect_state_ == ConnectState::Waiting; }
  bool IsConnecting() const { return connect_state_ == ConnectState::Connecting; }

 private:
  friend class CAsyncNetwork;

  ConnectState connect_state_ = ConnectState::None;
  std::atomic<bool> listed_ = false;
};
