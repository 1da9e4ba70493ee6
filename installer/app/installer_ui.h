// What the application needs of the wizard, which it must not include. Called on the UI thread.
#pragma once

#include <string>

#include "common/win32.h"

// Posted to the main window when a download task has reached its end.
inline constexpr UINT UM_TASKSTATECHANGED = WM_USER + 1002;
// The main window's command that starts the install.
inline constexpr int ID_INSTALL = 106;

class IInstallerUi {
 public:
  // Modal over the active window, until the worker thread has ended or the duration has passed.
  virtual void ShowConfigProgress(HANDLE worker, int duration_ms, const std::wstring& caption) = 0;

  // Sets up the thread's message loop and makes the main window without showing it. Null when that fails.
  virtual HWND CreateMainWindow() = 0;
  // Runs until WM_QUIT and returns its code. The main window's object is gone afterwards, as the configuration and the
  // install manager soon will be.
  virtual int RunMessageLoop() = 0;

 protected:
  ~IInstallerUi() = default;
};

// The whole run, from starting Windows Sockets, COM and the common controls to ending them. Returns the exit code.
int RunApplication(IInstallerUi& ui);
