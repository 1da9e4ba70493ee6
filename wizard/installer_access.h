// The wizard's way to the installer core. The wizard's windows are destroyed before the application shuts down, so
// these objects exist for as long as any window does.
#pragma once

#include "installer/app/installer_app.h"

inline CInstallConfig& Config() { return *TheApp().GetConfig(); }
inline CInstallManager& InstallManager() { return *TheApp().GetInstallManager(); }

// Marks a call into a download task that may start a program or show a notice. Both dispatch messages, and a handler
// that runs meanwhile must neither drive the tasks on nor delete them.
class TaskCallScope {
 public:
  TaskCallScope() { ++depth_; }
  TaskCallScope(const TaskCallScope&) = delete;
  TaskCallScope& operator=(const TaskCallScope&) = delete;
  ~TaskCallScope() { --depth_; }

  static bool IsActive() { return depth_ > 0; }

 private:
  static inline int depth_ = 0;
};
