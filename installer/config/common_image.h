// The logos of the installer and its products, by id. Filled while setup.ini is read; afterwards UI thread only.
#pragma once

#include <map>
#include <string>

#include "common/bytes.h"
#include "common/com.h"

#include <ocidl.h>

enum ImageId : int {
  kNoImage = -1,
  kImageLogo = 0,
  kImagePrLogo = 500,
  kFirstProductImage = 1000,
};

// The extra value of an image that is drawn whole; any other is its transparent colour.
inline constexpr int kNoTransparentColor = -1;

class CCommonImage {
 public:
  // Null when the id is absent or its picture could not be loaded.
  ComPtr<IPicture> GetImage(int id) const;
  // 0 when the id is absent.
  int GetImageExtra(int id) const;

  // For an id that is present these replace the picture and keep the extra value.
  ComPtr<IPicture> AddImageFromFile(int id, const std::wstring& path, int extra);
  ComPtr<IPicture> AddImageFromUrl(int id, const wchar_t* url, int extra);

  static ComPtr<IPicture> LoadPictureFromFile(const std::wstring& path);
  static ComPtr<IPicture> LoadPictureFromMemory(ByteSpan data);

 private:
  struct Entry {
    ComPtr<IPicture> picture;
    int extra;
  };

  std::map<int, Entry> entries_;
};

// From HIMETRIC units to the screen's pixels. UI thread only.
SIZE PictureSizeToPixels(SIZE himetric);
// In pixels; false without a picture.
bool GetPictureSize(IPicture* picture, int& width, int& height);
