#include "installer/config/auto_mutex.h"

bool MutexExists(const std::wstring& name) { return CAutoMutex{name}.IsHeldElsewhere(); }

CAutoMutex::CAutoMutex(const std::wstring& name) {
  // One call both asks and takes, so two installers cannot both find the name free.
  SetLastError(ERROR_SUCCESS);
  mutex_.Reset(CreateMutexW(nullptr, TRUE, name.c_str()));
  held_elsewhere_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
  if (held_elsewhere_) mutex_.Reset();
}
