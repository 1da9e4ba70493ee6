// The wizard's nine fonts, made on first use. UI thread only, but for the look-up of names.
#pragma once

#include <array>
#include <string_view>

#include "common/unique_handle.h"

enum FontIndex : int {
  kFontNormal,
  kFontNormalBold,
  kFontNormalUnderline,
  kFontSmall,
  kFontSmallBold,
  kFontBig,
  kFontBigBold,
  kFontHuge,
  kFontHugeBold,
  kFontCount,
};

class CCommonFont {
 public:
  // kFontNormal for an unknown name.
  static int IndexFromName(std::wstring_view name);
  static int IndexFromName(unsigned string_id);

  // Null for an index that is no FontIndex. The font stays the cache's.
  HFONT GetFont(int index);
  void DeleteFonts();

 private:
  std::array<UniqueFont, kFontCount> fonts_;
};

inline int FontIndexFromName(std::wstring_view name) { return CCommonFont::IndexFromName(name); }
