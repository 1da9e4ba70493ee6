// What all pages of the wizard share: the header strip, the line above the buttons, the buttons, and the rule by which
// setup.ini has a page shown, minimised or skipped. A page is a child of the main window and talks to it in commands.
#pragma once

#include <array>
#include <string>

#include "wizard/framework/dialog_resize.h"
#include "wizard/framework/window.h"
#include "wizard/render/render_object_container.h"
#include "wizard/render/window_render.h"

class CWizardPageBase : public CWindowImpl, private CWindowRender, private CDialogResize {
 public:
  // As a hidden child of the main window, whose Tab order runs through the page's controls.
  HWND Create(HWND main_window, const Rect& rect, const std::wstring& name, int control_id);

  virtual void Show(bool show);
  // What the Enter key does, and what a skipped page does instead of showing.
  virtual void PressDefault();

  // A page without an index is never the first, and has every state.
  bool IsFirstShownPage() const;
  bool IsHidden() const;
  bool IsMinimized() const;
  bool IsSmart() const;

  const CRenderObjectContainer& Objects() const { return objects_; }

  // A visible child in the normal font. Buttons and edits are Tab stops.
  static HWND CreateChildControl(HWND parent, const wchar_t* class_name, const std::wstring& caption, const Rect& rect,
                                 int control_id, DWORD style = 0, DWORD ex_style = 0);
  static HWND CreateButton(HWND parent, const std::wstring& caption, const Rect& rect, int control_id, DWORD style = 0);
  static HWND CreateEdit(HWND parent, const std::wstring& text, const Rect& rect, int control_id, DWORD style,
                         DWORD ex_style);
  static Rect MeasureText(HDC dc, HFONT font, std::wstring_view text);

 protected:
  static constexpr int kNoPageIndex = -1;

  // The buttons from left to right.
  enum ButtonSlot { kFirstSlot, kDefaultSlot, kLastSlot, kSlotCount };
  static constexpr SIZE kButtonSize{80, 24};

  // `page_index` is where the configuration keeps the page's options.
  explicit CWizardPageBase(int page_index);

  MessageResult ProcessWindowMessage(const WindowMessage& message) override;

  // Builds the page's content, its buttons included.
  virtual void OnCreate() = 0;
  // The page's own commands.
  virtual MessageResult OnCommand(int command) = 0;
  // The page's window is about to become visible, in whichever way.
  virtual void OnBecomingVisible() {}
  // The page was put in front of the user.
  virtual void OnShown() {}
  // True vetoes the command.
  virtual bool BeforeBack() { return false; }
  virtual bool BeforeQuickInstall() { return false; }

  void SetButton(ButtonSlot slot, int command, unsigned caption_id, SIZE size = kButtonSize);
  void RemoveButton(ButtonSlot slot) { buttons_[slot] = {}; }
  // Only when setup.ini asks for one on this page.
  void OfferCancelButton(ButtonSlot slot);
  void UseBackNextButtons();
  virtual void CreateButtons();

  // A title from the string table gives way to the configuration's TopTitle; a plain one does not.
  void SetTitleId(unsigned string_id) { title_id_ = string_id; }
  void SetTitleText(const std::wstring& text) { title_text_ = text; }

  virtual Rect CalcHeaderRect(const Rect& client) const;
  // Between the header and the buttons.
  virtual Rect CalcContentRect(const Rect& client) const;
  // The content less the configuration's margin.
  virtual Rect CalcBodyRect(const Rect& client) const;
  virtual Rect GetBodyRect() const;
  Rect GetContentRect() const;

  virtual void PaintHeader(HDC dc, const Rect& client);
  virtual void PaintFrame(HDC dc, const Rect& content);
  virtual void PaintBody(HDC dc, const Rect& body);

  CRenderObjectContainer& Objects() { return objects_; }
  HWND FindControl(int control_id) const { return GetDlgItem(Handle(), control_id); }
  void ForwardCommand(int command) const;
  void ResetPageState();

  // These wait for the user, and the window may be gone when they return. A silent install shows nothing.
  void Tell(const std::wstring& text) const;
  // False, after telling the user, when neither a fixed nor an optional product is ticked.
  bool RequireSelection() const;

  // After a refused command. A page that was being skipped would only be refused again, so it stops being skipped.
  void StayOnPage();
  void ShowAgain();

 private:
  struct Button {
    int command = -1;
    std::wstring caption;
    SIZE size = kButtonSize;
  };

  HWND GetHwnd() const override { return Handle(); }
  void Paint(HDC dc, const Rect& client) override;
  MessageResult OnNavigationCommand(int command);
  std::wstring HeaderTitle() const;

  const int page_index_;
  std::array<Button, kSlotCount> buttons_;
  unsigned title_id_ = 0;
  std::wstring title_text_;
  COLORREF frame_color_ = GetSysColor(COLOR_GRAYTEXT);
  CRenderObjectContainer objects_;
};
