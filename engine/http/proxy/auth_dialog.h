// Asks the user for a proxy's credentials, on a thread of its own, and posts the answer as HttpMsgProxyAuth.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "common/unique_handle.h"
#include "engine/http/proxy/proxy_types.h"

class AuthDialog {
 public:
  // Called on the dialog's thread when the user wants the answer remembered.
  using Remember = std::function<void(const ProxyCredential&)>;

  // Null when no thread can be started.
  static std::unique_ptr<AuthDialog> Open(const ProxyCredential& credential, HWND owner, Remember remember);

  // Closes a dialog that is still open, without an answer.
  ~AuthDialog();

  // True from just before the answer is posted.
  bool IsAnswered() const;

 private:
  class Window;

  std::shared_ptr<Window> window_;
  UniqueHandle thread_;
};
