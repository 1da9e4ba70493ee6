#include "wizard/framework/message_loop.h"

#include <algorithm>
#include <utility>

namespace {

// The system's own timer message, which blinks the caret.
constexpr UINT kSystemTimerMessage = 0x118;

thread_local CMessageLoop* current_loop = nullptr;

// Some messages come in floods and change nothing that an idle handler looks at.
bool RearmsIdleHandlers(UINT message) {
  return message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE && message != WM_PAINT && message != kSystemTimerMessage;
}

// A hook may destroy windows, and so remove any other hook, while the loop walks over them.
template <typename Hook>
bool IsStillListed(const std::vector<Hook*>& hooks, Hook* hook) {
  return std::ranges::find(hooks, hook) != hooks.end();
}

}  // namespace

CMessageLoop::CMessageLoop() : outer_loop_(std::exchange(current_loop, this)) {}

CMessageLoop::~CMessageLoop() { current_loop = outer_loop_; }

CMessageLoop* CMessageLoop::Current() { return current_loop; }

int CMessageLoop::Run() {
  MSG message{};
  bool idle_work = true;
  for (;;) {
    while (idle_work && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) idle_work = RunIdleHandlers();
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) return message.wParam;
    if (!RunFilters(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    idle_work |= RearmsIdleHandlers(message.message);
  }
}

bool CMessageLoop::RunFilters(MSG& message) {
  const std::vector newest_first(filters_.rbegin(), filters_.rend());
  return std::ranges::any_of(newest_first, [&](CMessageFilter* filter) {
    return IsStillListed(filters_, filter) && filter->PreTranslateMessage(message);
  });
}

bool CMessageLoop::RunIdleHandlers() {
  bool more_work = false;
  for (CIdleHandler* handler : std::vector(idle_handlers_)) {
    if (IsStillListed(idle_handlers_, handler)) more_work |= handler->OnIdle();
  }
  return more_work;
}
