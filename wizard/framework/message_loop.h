// A thread's message loop, with the hooks that windows hang into it.
#pragma once

#include <vector>

#include "common/win32.h"

class CMessageFilter {
 public:
  // Sees every queued message before it is dispatched. True consumes it.
  virtual bool PreTranslateMessage(MSG& message) = 0;

 protected:
  ~CMessageFilter() = default;
};

class CIdleHandler {
 public:
  // Runs when the queue has become empty. True asks for another call while it stays so.
  virtual bool OnIdle() = 0;

 protected:
  ~CIdleHandler() = default;
};

// Is its thread's loop for as long as it lives. It owns neither filters nor handlers.
class CMessageLoop {
 public:
  CMessageLoop();
  CMessageLoop(const CMessageLoop&) = delete;
  CMessageLoop& operator=(const CMessageLoop&) = delete;
  ~CMessageLoop();

  // The calling thread's loop, or null.
  static CMessageLoop* Current();

  // The filter added last is asked first, so a control gets a message before the window that holds it.
  void AddMessageFilter(CMessageFilter* filter) { filters_.push_back(filter); }
  void RemoveMessageFilter(CMessageFilter* filter) { std::erase(filters_, filter); }
  void AddIdleHandler(CIdleHandler* handler) { idle_handlers_.push_back(handler); }
  void RemoveIdleHandler(CIdleHandler* handler) { std::erase(idle_handlers_, handler); }

  // Runs until WM_QUIT and returns its exit code.
  int Run();

 private:
  bool RunFilters(MSG& message);
  bool RunIdleHandlers();

  CMessageLoop* outer_loop_;
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idle_handlers_;
};
