// The named mutexes by which two installers keep off each other's products.
#pragma once

#include <string>

#include "common/unique_handle.h"

bool MutexExists(const std::wstring& name);

// Holds the mutex of a name until it is destroyed, unless somebody had it already.
class CAutoMutex {
 public:
  explicit CAutoMutex(const std::wstring& name);

  // Somebody else had it. A mutex that cannot be made at all, say for its name, is nobody's.
  bool IsHeldElsewhere() const { return held_elsewhere_; }

 private:
  UniqueHandle mutex_;
  bool held_elsewhere_;
};
