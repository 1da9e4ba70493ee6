// A window message on its way through the message maps of a window's classes.
#pragma once

#include <optional>

#include "common/win32.h"

struct WindowMessage {
  UINT id;
  WPARAM wparam;
  LPARAM lparam;

  // The command or control id of a WM_COMMAND.
  int Command() const { return LOWORD(wparam); }
  // The SC_ value of a WM_SYSCOMMAND, without the low bits that the system keeps for itself.
  UINT SystemCommand() const { return wparam & 0xFFF0; }
};

// What a message map answers: the result of the message, or nothing to pass the message on.
using MessageResult = std::optional<LRESULT>;

inline constexpr MessageResult kHandled = 0;
inline constexpr MessageResult kNotHandled = std::nullopt;
