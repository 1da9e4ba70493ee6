#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "wizard/framework/message_loop.h"
#include "wizard/framework/window.h"

// Stands where the main window would, and notes the commands that reach it.
class CommandRecorder final : public CWindowImpl {
 public:
  CommandRecorder();

  std::vector<int> commands;

 private:
  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
};

// Gives each test an empty configuration, a message loop and a visible top-level window.
class WizardFixture : public testing::Test {
 protected:
  WizardFixture();

  // Replaces the configuration by what this setup.ini gives; its pictures are looked for under TestPath.
  static void LoadConfig(const std::string& setup_ini, bool silent = false);

  CMessageLoop loop_;
  CommandRecorder parent_;
};
