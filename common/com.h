// Owners for COM's resources.
#pragma once

#include <string_view>
#include <utility>

#include "common/unique_handle.h"

#include <ole2.h>

template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the caller's reference.
  explicit ComPtr(Interface* object) : object_(object) {}
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  explicit operator bool() const { return object_ != nullptr; }
  Interface* operator->() const { return object_; }
  Interface* Get() const { return object_; }
  void Reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }

  // For functions that hand out a reference through a pointer.
  Interface** Put() {
    Reset();
    return &object_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  Interface* object_ = nullptr;
};

using UniqueBstr = Unique<BSTR, SysFreeString>;

inline UniqueBstr MakeBstr(std::wstring_view text) { return UniqueBstr{SysAllocStringLen(text.data(), text.size())}; }
inline std::wstring_view BstrText(BSTR text) { return {text ? text : L"", SysStringLen(text)}; }

struct Variant : VARIANT {
  Variant() { VariantInit(this); }
  explicit Variant(std::wstring_view text) : Variant() {
    vt = VT_BSTR;
    bstrVal = MakeBstr(text).Release();
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }
};

// Keeps COM initialised on the current thread.
class ComScope {
 public:
  explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) : result_(CoInitializeEx(nullptr, model)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};
