// The installer's five switches. Each is found as a case-sensitive substring that includes its leading blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CInstallConfig;

class CCommandParser {
 public:
  CCommandParser(CInstallConfig* config, std::wstring text) : config_(config), text_(std::move(text)) {}

  // Writes the results into the configuration, and the from id into the application.
  bool Parse();

 private:
  // What follows the switch, up to `end` or the end of the text.
  std::optional<std::wstring_view> FindSwitch(std::wstring_view name, wchar_t end = L' ') const;

  CInstallConfig* config_;
  std::wstring text_;
};
