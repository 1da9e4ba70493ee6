#include "base/machine/mid_queries.h"
#include "base/machine/serial_text.h"
#include "common/com.h"
#include "common/encoding.h"
#include "common/text.h"

#include <wbemcli.h>

namespace {

constexpr size_t kMaxSerialLength = 99;

ComPtr<IWbemServices> ConnectToWmi() {
  const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (FAILED(security) && security != RPC_E_TOO_LATE) return {};

  ComPtr<IWbemLocator> locator;
  ComPtr<IWbemServices> services;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid())) ||
      FAILED(locator->ConnectServer(MakeBstr(L"ROOT\\CIMV2").Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    services.Put())) ||
      FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return {};
  }
  return services;
}

// Empty when no medium has one.
std::wstring FirstSerial(IWbemServices& services) {
  ComPtr<IEnumWbemClassObject> media;
  if (FAILED(services.ExecQuery(MakeBstr(L"WQL").Get(), MakeBstr(L"SELECT SerialNumber FROM Win32_PhysicalMedia").Get(),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, media.Put()))) {
    return {};
  }
  ComPtr<IWbemClassObject> medium;
  ULONG count = 0;
  while (SUCCEEDED(media->Next(WBEM_INFINITE, 1, medium.Put(), &count)) && count == 1) {
    Variant value;
    if (FAILED(medium->Get(L"SerialNumber", 0, &value, nullptr, nullptr)) || value.vt != VT_BSTR) continue;
    if (const std::wstring_view text = BstrText(value.bstrVal); !text.empty()) return std::wstring{text};
  }
  return {};
}

}  // namespace

bool MidSerialByWmi(std::span<char> out) {
  const ComScope com;
  if (FAILED(com.Result()) && com.Result() != RPC_E_CHANGED_MODE) return false;
  const ComPtr<IWbemServices> services = ConnectToWmi();
  const std::wstring serial = services ? FirstSerial(*services.Get()) : L"";
  if (serial.empty()) return false;
  CopyText(out, ToAnsi(MidDecodeWmiSerial(serial).value_or(serial.substr(0, kMaxSerialLength))));
  return true;
}
