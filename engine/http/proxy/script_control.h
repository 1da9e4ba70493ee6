// The Windows Script Control, for which the toolchain has no header. The order of the methods is that of its type
// library; those that the engine does not call only hold their places.
#pragma once

#include "common/com.h"

inline constexpr CLSID kScriptControlClass = {
    0x0E59F1D5, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};
inline constexpr IID kScriptControlInterface = {
    0x0E59F1D3, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};

struct IScriptControl : IDispatch {
  STDMETHOD(get_Language)(BSTR* language) = 0;
  STDMETHOD(put_Language)(BSTR language) = 0;
  STDMETHOD(get_State)(LONG* state) = 0;
  STDMETHOD(put_State)(LONG state) = 0;
  STDMETHOD(put_SitehWnd)(LONG window) = 0;
  STDMETHOD(get_SitehWnd)(LONG* window) = 0;
  STDMETHOD(get_Timeout)(LONG* milliseconds) = 0;
  STDMETHOD(put_Timeout)(LONG milliseconds) = 0;
  STDMETHOD(get_AllowUI)(VARIANT_BOOL* allow) = 0;
  STDMETHOD(put_AllowUI)(VARIANT_BOOL allow) = 0;
  STDMETHOD(get_UseSafeSubset)(VARIANT_BOOL* use) = 0;
  STDMETHOD(put_UseSafeSubset)(VARIANT_BOOL use) = 0;
  STDMETHOD(get_Modules)(IDispatch** modules) = 0;
  STDMETHOD(get_Error)(IDispatch** error) = 0;
  STDMETHOD(get_CodeObject)(IDispatch** object) = 0;
  STDMETHOD(get_Procedures)(IDispatch** procedures) = 0;
  STDMETHOD(AboutBox)() = 0;
  STDMETHOD(AddObject)(BSTR name, IDispatch* object, VARIANT_BOOL add_members) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(AddCode)(BSTR code) = 0;
  STDMETHOD(Eval)(BSTR expression, VARIANT* result) = 0;
  STDMETHOD(ExecuteStatement)(BSTR statement) = 0;
  STDMETHOD(Run)(BSTR procedure, SAFEARRAY** arguments, VARIANT* result) = 0;
};
