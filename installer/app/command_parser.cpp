#include "installer/app/command_parser.h"

#include <cstdlib>
#include <ctime>

#include "common/format.h"
#include "common/text.h"
#include "installer/app/installer_app.h"
#include "installer/app/url_query.h"
#include "installer/system/string_table.h"

namespace {

std::wstring DefaultConfigUrl() {
  const std::wstring url = ResourceString(IDS_CONFIG_URL);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The number keeps caches from answering with an old cabinet.
  return url.empty() ? url : WithQueryParameter(url, Format(L"value=%d", std::rand()));
}

}  // namespace

bool CCommandParser::Parse() {
  if (!config_ || text_.empty()) return false;

  const auto url = FindSwitch(L" /URL:");
  config_->SetCommandLineOptions({
      .silent = FindSwitch(L" /S").has_value(),
      .no_init_ui = FindSwitch(L" /NOINITUI").has_value(),
      .config_url = url ? std::wstring{*url} : DefaultConfigUrl(),
      .package_dir = std::wstring{FindSwitch(L" /DIR:", L'|').value_or(L"")},
  });
  if (const auto from_id = FindSwitch(L" /FROM:")) TheApp().SetFromId(Trim(*from_id));
  return true;
}

std::optional<std::wstring_view> CCommandParser::FindSwitch(std::wstring_view name, wchar_t end) const {
  const size_t position = text_.find(name);
  if (position == text_.npos || position == 0) return std::nullopt;
  const std::wstring_view rest = std::wstring_view{text_}.substr(position + name.size());
  return rest.substr(0, rest.find(end));
}
