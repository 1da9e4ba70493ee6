// Writes rows about products into a page's list, from the top down.
#pragma once

#include <functional>
#include <string>

#include "installer/config/product_info.h"
#include "wizard/render/scroll_window.h"

class CProductRows {
 public:
  static constexpr int kSectionGap = 12;
  // Where a row's label begins, leaving room for a logo.
  static constexpr Rect kLogoIndent{20, 0, 0, 0};

  // Replaces the list's content by what `write` adds. It is called again when a scroll bar has changed the room.
  static void Fill(CScrollWindow& list, const std::function<void(CProductRows&)>& write);

  CScrollWindow& List() const { return list_; }
  // The rectangle of the present row. One that holds controls is narrower than one of text.
  Rect TextRow() const;
  Rect ControlRow() const;
  void Advance(int height) { y_ += height; }

  // Also advances to the section's first row.
  void AddHeader(const CStringItem& text);
  // False when the product has none.
  bool AddLogo(const ProductInfo& product);
  // The product's logo, and beside it `name` with the product's introduction.
  void AddLabel(const ProductInfo& product, const std::wstring& name, const Rect& row);
  // The same on a check box that shows the product's tick.
  void AddCheckBox(const ProductInfo& product, int control_id);

 private:
  explicit CProductRows(CScrollWindow& list);

  CScrollWindow& list_;
  int width_;
  int y_ = 0;
};
