#include "installer/config/common_image.h"

#include <algorithm>

#include "common/files.h"
#include "installer/app/installer_app.h"
#include "installer/download/http_download.h"
#include "installer/system/temp_files.h"

#include <olectl.h>

namespace {

constexpr int kDownloadTimeoutMs = 6000;
constexpr UINT kDownloadFileNumber = 1000;
constexpr int kHimetricPerInch = 2540;
// Far more than any logo, and little enough to fit twice into a 32-bit process.
constexpr size_t kMaxPictureFileSize = 256 << 20;

SIZE ScreenDotsPerInch() {
  static SIZE dots{};
  if (dots.cx <= 0 || dots.cy <= 0) {
    const HDC screen = GetDC(nullptr);
    dots = {GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
  }
  return dots;
}

}  // namespace

ComPtr<IPicture> CCommonImage::GetImage(int id) const {
  const auto entry = entries_.find(id);
  return entry == entries_.end() ? ComPtr<IPicture>{} : entry->second.picture;
}

int CCommonImage::GetImageExtra(int id) const {
  const auto entry = entries_.find(id);
  return entry == entries_.end() ? 0 : entry->second.extra;
}

ComPtr<IPicture> CCommonImage::AddImageFromFile(int id, const std::wstring& path, int extra) {
  Entry& entry = entries_.try_emplace(id, Entry{.extra = extra}).first->second;
  entry.picture = LoadPictureFromFile(path);
  return entry.picture;
}

ComPtr<IPicture> CCommonImage::AddImageFromUrl(int id, const wchar_t* url, int extra) {
  CHttpDownload* download = TheApp().GetHttpDownload();
  if (!url || !download) return {};
  const std::wstring path = NumberedTempName(L"kwi", kDownloadFileNumber);
  if (!download->Download(url, path, kDownloadTimeoutMs)) DeleteFileW(path.c_str());
  ComPtr<IPicture> picture = AddImageFromFile(id, path, extra);
  DeleteFileW(path.c_str());
  return picture;
}

ComPtr<IPicture> CCommonImage::LoadPictureFromFile(const std::wstring& path) {
  const auto data = ReadWholeFile(path, kMaxPictureFileSize);
  return data ? LoadPictureFromMemory(*data) : ComPtr<IPicture>{};
}

ComPtr<IPicture> CCommonImage::LoadPictureFromMemory(ByteSpan data) {
  UniqueGlobal memory{GlobalAlloc(GMEM_MOVEABLE, data.size())};
  auto* bytes = static_cast<uint8_t*>(memory ? GlobalLock(memory.Get()) : nullptr);
  if (!bytes) return {};
  std::ranges::copy(data, bytes);
  GlobalUnlock(memory.Get());

  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(memory.Get(), TRUE, stream.Put()))) return {};
  memory.Release();
  ComPtr<IPicture> picture;
  if (FAILED(OleLoadPicture(stream.Get(), data.size(), FALSE, IID_IPicture, picture.PutVoid()))) return {};
  return picture;
}

SIZE PictureSizeToPixels(SIZE himetric) {
  const SIZE dots = ScreenDotsPerInch();
  return {MulDiv(himetric.cx, dots.cx, kHimetricPerInch), MulDiv(himetric.cy, dots.cy, kHimetricPerInch)};
}

bool GetPictureSize(IPicture* picture, int& width, int& height) {
  if (!picture) return false;
  SIZE himetric{};
  picture->get_Width(&himetric.cx);
  picture->get_Height(&himetric.cy);
  const SIZE pixels = PictureSizeToPixels(himetric);
  width = pixels.cx;
  height = pixels.cy;
  return true;
}
