#include "engine/http/proxy/pac_script.h"

#include <memory>

#include "common/com.h"
#include "common/encoding.h"
#include "common/format.h"
#include "common/text.h"
#include "common/thread.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/guarded.h"
#include "engine/http/proxy/script_control.h"

#include <iphlpapi.h>

namespace {

// Starting COM and loading the script engine take their time on a busy machine, and are not the script's fault.
constexpr uint32_t kStartUpAllowanceMs = 20000;
constexpr uint32_t kAbortAllowanceMs = 1000;

// The functions that would need DNS give fixed answers, because a lookup would hold up every task.
constexpr const wchar_t* kPacHelpers[] = {
    LR"(function isPlainHostName(host) { return host.indexOf(".") < 0; })",
    LR"(function dnsDomainIs(host, domain) {
      var start = host.length - domain.length;
      return start >= 0 && host.substring(start).toLowerCase() == domain.toLowerCase();
    })",
    LR"(function localHostOrDomainIs(host, hostdom) {
      host = host.toLowerCase();
      hostdom = hostdom.toLowerCase();
      return host == hostdom || (host.indexOf(".") < 0 && hostdom.indexOf(host + ".") == 0);
    })",
    LR"(function isResolvable(host) { return false; })",
    LR"(function isInNet(host, pattern, mask) { return false; })",
    LR"(function dnsResolve(host) { return "127.0.0.1"; })",
    LR"(function myIpAddress() { return "127.0.0.1"; })",
    LR"(function dnsDomainLevels(host) { return host.split(".").length - 1; })",
    LR"(function shExpMatch(text, pattern) {
      var escaped = pattern.replace(/[.+^$|(){}\[\]\\]/g, "\\$&");
      return new RegExp("^" + escaped.replace(/\*/g, ".*").replace(/\?/g, ".") + "$").test(text);
    })",
};

// The safe subset still admits every class that declares itself safe for scripting, so the ways to one are hidden too.
constexpr wchar_t kNoObjects[] =
    LR"(
    function ActiveXObject() { throw new Error("objects are not available"); }
    function GetObject() { throw new Error("objects are not available"); })";

using UniqueSafeArray = Unique<SAFEARRAY*, SafeArrayDestroy>;

// Shared with the script's thread, which may outlive the wait for it.
struct Evaluation {
  std::wstring script;
  std::wstring url;
  std::wstring host;
  uint32_t timeout_ms;
  UniqueHandle script_started{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Guarded<std::optional<std::wstring>> result;
};

std::wstring ScriptText(std::string_view script) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  script = script.substr(0, script.find('\0'));
  return script.starts_with(kUtf8Mark) ? FromUtf8(script.substr(kUtf8Mark.size())) : FromAnsi(script);
}

ComPtr<IScriptControl> CreateSandbox(uint32_t timeout_ms) {
  ComPtr<IScriptControl> control;
  // The safety setting takes effect when the language is set, so it comes first.
  const bool ready = SUCCEEDED(CoCreateInstance(kScriptControlClass, nullptr, CLSCTX_ALL, kScriptControlInterface,
                                                control.PutVoid())) &&
                     SUCCEEDED(control->put_UseSafeSubset(VARIANT_TRUE)) &&
                     SUCCEEDED(control->put_Language(MakeBstr(L"JScript").Get())) &&
                     SUCCEEDED(control->put_AllowUI(VARIANT_FALSE)) &&
                     SUCCEEDED(control->put_Timeout(static_cast<LONG>(timeout_ms))) &&
                     SUCCEEDED(control->AddCode(MakeBstr(kNoObjects).Get()));
  return ready ? control : ComPtr<IScriptControl>{};
}

bool AddPacHelpers(IScriptControl& control) {
  for (const wchar_t* helper : kPacHelpers) {
    if (FAILED(control.AddCode(MakeBstr(helper).Get()))) return false;
  }
  return true;
}

UniqueSafeArray MakeArguments(std::initializer_list<std::wstring_view> texts) {
  UniqueSafeArray array{SafeArrayCreateVector(VT_VARIANT, 0, texts.size())};
  LONG index = 0;
  for (const std::wstring_view text : texts) {
    Variant value{text};
    if (FAILED(SafeArrayPutElement(array.Get(), &index, &value))) return {};
    ++index;
  }
  return array;
}

std::optional<std::wstring> RunPacScript(const Evaluation& evaluation) {
  const ComPtr<IScriptControl> control = CreateSandbox(evaluation.timeout_ms);
  const UniqueSafeArray arguments = MakeArguments({evaluation.url, evaluation.host});
  if (!control || !arguments || !AddPacHelpers(*control.Get())) return std::nullopt;

  SetEvent(evaluation.script_started.Get());
  SAFEARRAY* array = arguments.Get();
  Variant result;
  if (FAILED(control->AddCode(MakeBstr(evaluation.script).Get())) ||
      FAILED(control->Run(MakeBstr(L"FindProxyForURL").Get(), &array, &result))) {
    return std::nullopt;
  }
  if (result.vt == VT_NULL) return L"";
  if (FAILED(VariantChangeType(&result, &result, 0, VT_BSTR))) return std::nullopt;
  return std::wstring{BstrText(result.bstrVal)};
}

std::optional<ProxyAddress> ParseEntry(std::wstring_view entry, ProxyType type) {
  entry = Trim(entry.substr(0, entry.find(L';')), L" ");
  const size_t colon = entry.find(L':');
  if (colon == entry.npos || colon == 0) return std::nullopt;
  return ProxyAddress{type, std::wstring{entry.substr(0, colon)},
                      static_cast<uint16_t>(LeadingInt(entry.substr(colon + 1)))};
}

}  // namespace

std::wstring GetWpadUrl() {
  ULONG size = sizeof(FIXED_INFO);
  std::vector<FIXED_INFO> buffer(1);
  DWORD error = GetNetworkParams(buffer.data(), &size);
  if (error == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size / sizeof(FIXED_INFO) + 1);
    error = GetNetworkParams(buffer.data(), &size);
  }
  return GetWpadDomainUrl(error == ERROR_SUCCESS ? FromAnsi(FieldText(buffer.front().DomainName)) : L"");
}

std::wstring GetWpadDomainUrl(std::wstring_view domain) {
  return domain.empty() ? Format(L"http://%s/wpad.dat", L"wpad") : Format(L"http://wpad.%s/wpad.dat", domain);
}

std::optional<std::wstring> P2SP_FindProxyForURL(std::string_view script, std::wstring_view url, std::wstring_view host,
                                                 uint32_t timeout_ms) {
  EngineLog().Info(L"[P2SP_FindProxyForURL] 开始查找. URL: %s, Host: %s.", url, host);
  const auto evaluation = std::make_shared<Evaluation>();
  evaluation->script = ScriptText(script);
  evaluation->url = url;
  evaluation->host = host;
  evaluation->timeout_ms = timeout_ms;

  // Not every Script Control honours its time-out, so the script gets a thread that can be left behind.
  const UniqueHandle thread = StartThread([evaluation] {
    const ComScope com;
    evaluation->result.Set(RunPacScript(*evaluation));
  });
  if (!thread) return std::nullopt;
  const HANDLE started_or_ended[] = {evaluation->script_started.Get(), thread.Get()};
  WaitForMultipleObjects(std::size(started_or_ended), started_or_ended, FALSE, kStartUpAllowanceMs);
  if (WaitForSingleObject(thread.Get(), timeout_ms + kAbortAllowanceMs) != WAIT_OBJECT_0) {
    SetThreadPriority(thread.Get(), THREAD_PRIORITY_IDLE);
  }

  std::optional<std::wstring> result = evaluation->result.Get();
  if (result) EngineLog().Info(L"[P2SP_FindProxyForURL] 查找完成. Result: %s.", *result);
  return result;
}

std::optional<ProxyAddress> ParsePacResult(std::wstring_view result) {
  constexpr std::wstring_view kProxy = L"PROXY ";
  constexpr std::wstring_view kSocks = L"SOCKS ";
  if (const size_t at = result.find(kProxy); at != result.npos) {
    return ParseEntry(result.substr(at + kProxy.size()), ProxyType::IeHttp);
  }
  const size_t at = result.find(kSocks);
  if (at == result.npos || result.find(L"DIRECT") != result.npos) return std::nullopt;
  return ParseEntry(result.substr(at + kSocks.size()), ProxyType::IeSocks);
}
