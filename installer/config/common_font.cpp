#include "installer/config/common_font.h"

#include "common/text.h"
#include "installer/system/string_table.h"

namespace {

struct FontStyle {
  std::wstring_view name;
  int height;
  int weight;
  bool underline = false;
};

constexpr std::array<FontStyle, kFontCount> kStyles{{
    {L"NORMAL", -12, FW_NORMAL},
    {L"NORMALBOLD", -12, FW_BOLD},
    {L"NORMALUNDERLINE", -12, FW_NORMAL, true},
    {L"SMALL", -9, FW_NORMAL},
    {L"SMALLBOLD", -9, FW_BOLD},
    {L"BIG", -16, FW_NORMAL},
    {L"BIGBOLD", -16, FW_BOLD},
    {L"HUGE", -24, FW_NORMAL},
    {L"HUGEBOLD", -24, FW_BOLD},
}};

UniqueFont MakeFont(const FontStyle& style) {
  LOGFONTW font{
      .lfHeight = style.height,
      .lfWeight = style.weight,
      .lfUnderline = style.underline,
      .lfCharSet = DEFAULT_CHARSET,
      .lfOutPrecision = OUT_STRING_PRECIS,
      .lfClipPrecision = CLIP_STROKE_PRECIS,
      .lfQuality = PROOF_QUALITY,
      .lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS,
  };
  CopyText(font.lfFaceName, ResourceString(IDS_FONT_FACE));
  return UniqueFont{CreateFontIndirectW(&font)};
}

}  // namespace

int CCommonFont::IndexFromName(std::wstring_view name) {
  for (int index = 0; index < kFontCount; ++index) {
    if (EqualsNoCase(name, kStyles[index].name)) return index;
  }
  return kFontNormal;
}

int CCommonFont::IndexFromName(unsigned string_id) { return IndexFromName(ResourceString(string_id)); }

HFONT CCommonFont::GetFont(int index) {
  if (index < 0 || index >= kFontCount) return nullptr;
  if (!fonts_[index]) fonts_[index] = MakeFont(kStyles[index]);
  return fonts_[index].Get();
}

void CCommonFont::DeleteFonts() {
  for (UniqueFont& font : fonts_) font.Reset();
}
