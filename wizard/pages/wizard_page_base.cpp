#include "wizard/pages/wizard_page_base.h"

#include "installer/system/shell.h"
#include "installer/system/string_table.h"
#include "wizard/framework/gdi.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/render/render.h"
#include "wizard/wizard_ids.h"

namespace {

constexpr Rect kPageMargins{10, 10, 10, 40};
constexpr int kHeaderHeightWithoutLogo = 32;
constexpr int kTitleIndent = 10;
constexpr int kButtonGap = 16;
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A copy, because the configuration may not outlive the message box.
std::wstring MessageCaption() { return Config().GetTitle().text; }

}  // namespace

CWizardPageBase::CWizardPageBase(int page_index) : CWindowImpl(L"WizardPage"), page_index_(page_index) {}

HWND CWizardPageBase::Create(HWND main_window, const Rect& rect, const std::wstring& name, int control_id) {
  return CWindowImpl::Create(main_window, rect, name, WS_CHILD, WS_EX_CONTROLPARENT, control_id);
}

void CWizardPageBase::Show(bool show) {
  if (!Exists()) return;
  const HWND main_window = GetParent(Handle());
  if (!show || IsHidden()) {
    ShowWindow(Handle(), SW_HIDE);
    if (show) SendMessageW(main_window, UM_SKIPPAGE, page_index_, 0);
    return;
  }

  const bool minimize = IsMinimized() && !TheApp().IsSilent();
  if (!minimize) CenterWindowIfParked(main_window);
  ShowWindow(Handle(), SW_SHOW);
  SetFocus(Handle());
  if (minimize) {
    if (IsFirstShownPage()) SendMessageW(main_window, UM_HIDEFORPAGE, 0, 0);
    PostMessageW(main_window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else {
    OnShown();
  }
}

void CWizardPageBase::PressDefault() {
  const int command = buttons_[kDefaultSlot].command;
  if (command >= 0) SendMessageW(Handle(), WM_COMMAND, command, 0);
}

bool CWizardPageBase::IsFirstShownPage() const {
  return page_index_ != kNoPageIndex && Config().IsFirstShownPage(page_index_);
}

bool CWizardPageBase::IsHidden() const { return page_index_ == kNoPageIndex || Config().IsPageHidden(page_index_); }

bool CWizardPageBase::IsMinimized() const {
  return page_index_ == kNoPageIndex || Config().IsPageMinimized(page_index_);
}

bool CWizardPageBase::IsSmart() const { return page_index_ == kNoPageIndex || Config().IsPageSmart(page_index_); }

void CWizardPageBase::ResetPageState() {
  if (PageOptions* options = Config().GetPageOptions(page_index_)) options->state = PageState::Normal;
}

MessageResult CWizardPageBase::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_CREATE:
      OnCreate();
      InitDialogResize(Handle());
      return kHandled;
    case WM_SHOWWINDOW:
      if (message.wparam) OnBecomingVisible();
      return kNotHandled;
    case WM_COMMAND:
      if (const MessageResult result = OnCommand(message.Command())) return result;
      return OnNavigationCommand(message.Command());
    default:
      if (const MessageResult result = ProcessResizeMessage(message)) return result;
      if (const MessageResult result = objects_.DispatchMouse(Handle(), message)) return result;
      return ProcessPaintMessage(message);
  }
}

MessageResult CWizardPageBase::OnNavigationCommand(int command) {
  switch (command) {
    case ID_BACK:
      if (!BeforeBack()) ForwardCommand(command);
      return kHandled;
    case ID_QUICK_INSTALL:
      if (!BeforeQuickInstall()) ForwardCommand(command);
      return kHandled;
    case IDCANCEL:
      ForwardCommand(command);
      return kHandled;
    default:
      return kNotHandled;
  }
}

void CWizardPageBase::ForwardCommand(int command) const {
  if (Exists()) SendMessageW(GetParent(Handle()), WM_COMMAND, command, 0);
}

void CWizardPageBase::Tell(const std::wstring& text) const {
  if (!TheApp().IsSilent())
    MessageBoxW(GetParent(Handle()), text.c_str(), MessageCaption().c_str(), MB_ICONINFORMATION);
}

bool CWizardPageBase::RequireSelection() const {
  if (Config().GetSelectedCount() > 0) return true;
  if (!TheApp().IsSilent()) {
    MessageBoxFromResource(GetParent(Handle()), IDS_NOTHING_SELECTED, MessageCaption(), MB_ICONINFORMATION);
  }
  return false;
}

void CWizardPageBase::StayOnPage() {
  if (Exists() && IsHidden()) ShowAgain();
}

void CWizardPageBase::ShowAgain() {
  if (!Exists()) return;
  if (IsHidden()) ResetPageState();
  Show(true);
}

HWND CWizardPageBase::CreateChildControl(HWND parent, const wchar_t* class_name, const std::wstring& caption,
                                         const Rect& rect, int control_id, DWORD style, DWORD ex_style) {
  const HWND control = CreateWindowExW(ex_style, class_name, caption.c_str(), WS_CHILD | WS_VISIBLE | style, rect.left,
                                       rect.top, rect.Width(), rect.Height(), parent,
                                       reinterpret_cast<HMENU>(control_id), GetModuleHandleW(nullptr), nullptr);
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Config().GetFont(kFontNormal)), TRUE);
  return control;
}

HWND CWizardPageBase::CreateButton(HWND parent, const std::wstring& caption, const Rect& rect, int control_id,
                                   DWORD style) {
  return CreateChildControl(parent, L"BUTTON", caption, rect, control_id, WS_TABSTOP | style);
}

HWND CWizardPageBase::CreateEdit(HWND parent, const std::wstring& text, const Rect& rect, int control_id, DWORD style,
                                 DWORD ex_style) {
  return CreateChildControl(parent, L"EDIT", text, rect, control_id, WS_TABSTOP | style, ex_style);
}

Rect CWizardPageBase::MeasureText(HDC dc, HFONT font, std::wstring_view text) {
  return CRender::MeasureText(dc, font, text);
}

void CWizardPageBase::SetButton(ButtonSlot slot, int command, unsigned caption_id, SIZE size) {
  buttons_[slot] = {command, ResourceString(caption_id), size};
}

void CWizardPageBase::OfferCancelButton(ButtonSlot slot) {
  const PageOptions* options = Config().GetPageOptions(page_index_);
  if (options && options->show_cancel_button) SetButton(slot, IDCANCEL, IDS_CANCEL);
}

void CWizardPageBase::UseBackNextButtons() {
  SetButton(kFirstSlot, ID_BACK, IDS_BACK);
  SetButton(kDefaultSlot, ID_QUICK_INSTALL, IDS_CONTINUE);
}

void CWizardPageBase::CreateButtons() {
  if (!Exists()) return;
  const Rect client = ClientRectOf(Handle());
  const Rect content = CalcContentRect(client);

  // Made from left to right, which is then the Tab order.
  int x = content.right + kButtonGap;
  for (const Button& button : buttons_) {
    if (button.command > 0) x -= button.size.cx + kButtonGap;
  }
  for (const Button& button : buttons_) {
    if (button.command <= 0) continue;
    const int y = (content.bottom + client.bottom - button.size.cy) / 2;
    CreateButton(Handle(), button.caption, Rect::At(x, y, button.size.cx, button.size.cy), button.command);
    x += button.size.cx + kButtonGap;
  }
}

Rect CWizardPageBase::CalcHeaderRect(const Rect& client) const {
  int width = 0;
  int height = 0;
  if (!GetPictureSize(Config().GetImage(kImageLogo).Get(), width, height)) height = kHeaderHeightWithoutLogo;
  return {client.left, client.top, client.right, client.top + height};
}

Rect CWizardPageBase::CalcContentRect(const Rect& client) const {
  return Rect{client.left, CalcHeaderRect(client).bottom, client.right, client.bottom}.Inset(kPageMargins);
}

Rect CWizardPageBase::CalcBodyRect(const Rect& client) const {
  return CalcContentRect(client).Inset(Config().GetMargin());
}

Rect CWizardPageBase::GetBodyRect() const { return CalcBodyRect(ClientRectOf(Handle())); }

Rect CWizardPageBase::GetContentRect() const { return CalcContentRect(ClientRectOf(Handle())); }

void CWizardPageBase::Paint(HDC dc, const Rect& client) {
  PaintHeader(dc, client);
  PaintFrame(dc, CalcContentRect(client));
  PaintBody(dc, CalcBodyRect(client));
}

void CWizardPageBase::PaintHeader(HDC dc, const Rect& client) {
  const Rect header = CalcHeaderRect(client);
  FillSolidRect(dc, header, Config().GetTitleBkColor());

  const ComPtr<IPicture> logo = Config().GetImage(kImageLogo);
  if (int width = 0, height = 0; GetPictureSize(logo.Get(), width, height)) {
    CRender::DrawPicture(dc, header.Width() - width, 0, logo.Get(), Config().GetImageTransparentColor(kImageLogo));
  }

  CStringItem title = Config().GetTitle();
  title.text = HeaderTitle();
  CRender::DrawItem(dc, title, header.Inset({kTitleIndent, 0, 0, 0}), DT_SINGLELINE | DT_VCENTER, TRANSPARENT);
}

std::wstring CWizardPageBase::HeaderTitle() const {
  if (title_id_ == 0) return title_text_;
  return Config().GetTopTitle().empty() ? ResourceString(title_id_) : Config().GetTopTitle();
}

void CWizardPageBase::PaintFrame(HDC dc, const Rect& content) {
  Draw3dRect(dc, {content.left, content.bottom - 2, content.right, content.bottom}, frame_color_, kWhite);
}

void CWizardPageBase::PaintBody(HDC dc, const Rect& body) { objects_.PaintAll(dc, body); }
