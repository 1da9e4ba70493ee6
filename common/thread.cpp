#include "common/thread.h"

#include <process.h>

#include <memory>

namespace {

unsigned __stdcall RunWork(void* argument) {
  const std::unique_ptr<std::function<void()>> work{static_cast<std::function<void()>*>(argument)};
  (*work)();
  return 0;
}

}  // namespace

UniqueHandle StartThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  UniqueHandle thread{reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunWork, owned.get(), 0, nullptr))};
  // The thread owns its work from now on.
  if (thread) static_cast<void>(owned.release());
  return thread;
}
