#include "wizard/render/render.h"

#include "tests/wizard/wizard_fixture.h"
#include "wizard/framework/gdi.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/pages/wizard_page_base.h"
#include "wizard/render/image_render.h"
#include "wizard/render/render_object_container.h"
#include "wizard/render/scroll_window.h"

namespace {

constexpr COLORREF kPaper = RGB(0, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

class Canvas {
 public:
  Canvas() { FillSolidRect(Dc(), {0, 0, 200, 100}, kPaper); }

  HDC Dc() const { return dc_.Get(); }
  COLORREF At(int x, int y) const { return GetPixel(Dc(), x, y); }

 private:
  UniqueBitmap bitmap_{CreateCompatibleBitmap(ScreenDc{}.Get(), 200, 100)};
  UniqueMemoryDc dc_{CreateCompatibleDC(nullptr)};
  ScopedSelection selection_{dc_.Get(), bitmap_.Get()};
};

// Says when it is destroyed, and takes the mouse messages that reach it.
class Witness final : public CRenderObjectBase {
 public:
  Witness(const Rect& rect, bool& alive) : alive_(alive = true) { SetRect(rect); }
  ~Witness() override { alive_ = false; }
  bool OnMouseMessage(HWND, UINT, WPARAM, POINT) override { return true; }

 private:
  bool& alive_;
};

using RenderObjects = WizardFixture;

class ScrollWindow : public WizardFixture {
 protected:
  ScrollWindow() { list_.Create(parent_.Handle(), {0, 0, 300, 200}, L"", 1); }

  HWND AddButton(int top, bool owned = true) {
    const HWND button = CWizardPageBase::CreateButton(list_.Handle(), L"", Rect::At(0, top, 50, 20), 77);
    list_.AddWindow(button, owned);
    list_.UpdateScrollBars();
    return button;
  }

  CScrollWindow list_;
};

}  // namespace

TEST_F(RenderObjects, PictureIsCentredUprightAndKeyed) {
  // Two by two pixels: red above blue.
  WriteTestFile(TestPath(L"logo.bmp"),
                FromHex("424d460000000000000036000000280000000200000002000000010018000000000010000000"
                        "00000000000000000000000000000000"
                        "ff0000ff00000000"
                        "0000ff0000ff0000"));
  LoadConfig("[DirEderaller]\nLogo=logo.bmp\nPRLogo=logo.bmp|0x0000FF\n");

  for (const auto& [image_id, upper_color] : {std::pair{kImageLogo, kRed}, {kImagePrLogo, kPaper}}) {
    const Canvas canvas;
    CImageRender image;
    image.SetImageId(image_id);
    image.SetRect({10, 20, 30, 30});
    image.Draw(canvas.Dc(), {});
    EXPECT_EQ(canvas.At(19, 24), upper_color) << image_id;
    EXPECT_EQ(canvas.At(20, 25), kBlue) << image_id;
    EXPECT_EQ(canvas.At(21, 25), kPaper) << image_id;
  }
}

TEST_F(RenderObjects, FrameTitleInterruptsTheTopLine) {
  CRenderObjectContainer objects;
  objects.AddFramedText(1, {L"title"}, {10, 20, 190, 90}, 1, true);
  const Canvas canvas;
  objects.PaintAll(canvas.Dc(), {});
  const COLORREF frame = GetSysColor(COLOR_GRAYTEXT);
  EXPECT_EQ(canvas.At(19, 20), frame);
  EXPECT_EQ(canvas.At(20, 20), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(canvas.At(189, 89), frame);
  EXPECT_EQ(canvas.At(100, 60), kPaper);
}

TEST_F(RenderObjects, AutoSizedTextShrinksToItsOwnCorner) {
  CRenderObjectContainer objects;
  const Rect room{30, 40, 400, 300};
  objects.AddText(1, {L"文字", kFontHuge}, room, DT_CENTER | DT_VCENTER | DT_SINGLELINE, TRANSPARENT, true);
  objects.AddText(2, {L"文字"}, room, 0, TRANSPARENT, false);
  const Rect measured = objects.FindById(1)->GetRect();
  EXPECT_EQ(measured, Rect::At(30, 40, 48, measured.Height()));
  EXPECT_EQ(objects.FindById(2)->GetRect(), room);
}

TEST_F(RenderObjects, ContainerOwnsEachObjectOnceAndOffersItTheMouse) {
  CRenderObjectContainer objects;
  bool alive = false;
  auto* object = new Witness{{10, 10, 20, 20}, alive};
  EXPECT_EQ(objects.Add(nullptr), -1);
  EXPECT_EQ(objects.Add(object), 1);
  EXPECT_EQ(objects.Add(object), 1);

  const auto takes_click = [&](int x) {
    return objects.DispatchMouse(parent_.Handle(), {WM_LBUTTONDOWN, 0, MAKELPARAM(x, 15)}).has_value();
  };
  EXPECT_FALSE(takes_click(15));
  object->SetMouseDisabled(false);
  EXPECT_TRUE(takes_click(15));
  EXPECT_FALSE(takes_click(20));

  EXPECT_EQ(objects.Remove(object, false), 0);
  EXPECT_EQ(objects.Remove(object, true), -1);
  EXPECT_TRUE(alive);
  objects.Add(object);
  objects.DeleteAll();
  EXPECT_FALSE(alive);
}

TEST_F(ScrollWindow, MovesControlsAndTextsTogetherWithinItsRange) {
  const CTextRender* text = list_.AddTextObject({L"text"}, {0, 0, 100, 20}, 0, TRANSPARENT, false);
  const HWND button = AddButton(260);
  const struct {
    UINT message;
    WPARAM wparam;
    int position;
  } kSteps[] = {
      {WM_VSCROLL, SB_LINEUP, 0},
      {WM_VSCROLL, SB_LINEDOWN, 1},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 21},
      {WM_VSCROLL, SB_PAGEDOWN, 101},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 101},
      {WM_VSCROLL, SB_PAGEUP, 1},
      {WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0},
      {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 55), 55},
      {WM_VSCROLL, SB_ENDSCROLL, 55},
      {WM_VSCROLL, SB_BOTTOM, 101},
      {WM_VSCROLL, SB_TOP, 0},
  };
  for (const auto& [message, wparam, position] : kSteps) {
    SendMessageW(list_.Handle(), message, wparam, 0);
    EXPECT_EQ(text->GetRect().top, -position) << wparam;
    EXPECT_EQ(RectInParentOf(button).top, 260 - position) << wparam;
  }
}

TEST_F(ScrollWindow, ContentThatHasBecomeShortNoLongerScrolls) {
  const HWND upper = AddButton(10);
  list_.RemoveWindow(AddButton(500));
  list_.UpdateScrollBars();
  EXPECT_EQ(ClientRectOf(list_.Handle()).Width(), 300);
  SendMessageW(list_.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  EXPECT_EQ(RectInParentOf(upper).top, 10);
}

TEST_F(ScrollWindow, DestroysOnlyWhatItOwns) {
  bool owned_alive = false;
  bool lent_alive = false;
  Witness lent_object{{}, lent_alive};
  list_.AddRenderObject(new Witness{{}, owned_alive}, true);
  list_.AddRenderObject(&lent_object, false);
  const HWND owned = AddButton(0);
  const HWND lent = AddButton(0, false);
  EXPECT_EQ(list_.AddWindow(parent_.Handle(), true), -1);

  EXPECT_EQ(list_.RemoveRenderObject(&lent_object), 3);
  EXPECT_EQ(list_.RemoveRenderObject(&lent_object), -1);
  list_.Clear();
  EXPECT_TRUE(lent_alive && IsWindow(lent));
  EXPECT_FALSE(owned_alive || IsWindow(owned));
}
