#include "installer/report/log_builder.h"

ComPtr<ILogBuilder> CLogBuilder::Create(std::wstring base_url) {
  ComPtr<ILogBuilder> builder{new CLogBuilder{std::move(base_url)}};
  builder->AddRef();
  return builder;
}

HRESULT CLogBuilder::QueryInterface(REFIID, void** object) {
  *object = static_cast<ILogBuilder*>(this);
  AddRef();
  return S_OK;
}

ULONG CLogBuilder::AddRef() { return InterlockedIncrement(&references_); }

ULONG CLogBuilder::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

bool CLogBuilder::Build(std::wstring& url) const {
  url = base_url_;
  wchar_t separator = L'?';
  for (const auto& [key, value] : values_) url += std::exchange(separator, L'&') + key + L'=' + value;
  for (const std::wstring& item : items_) url += std::exchange(separator, L'&') + item;
  return true;
}
