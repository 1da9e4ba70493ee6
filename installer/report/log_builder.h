// Builds the address of a report from keys and values. One thread fills a builder; any thread may hold a reference.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/com.h"

class ITFUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID id, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~ITFUnknown() = default;
};

class ILogBuilder : public ITFUnknown {
 public:
  // A bare word, which follows all the pairs.
  virtual void AddItem(std::wstring item) = 0;
  virtual void SetValue(const std::wstring& key, std::wstring value) = 0;
  // The pairs stand in the order of their keys. Nothing is escaped.
  virtual bool Build(std::wstring& url) const = 0;

 protected:
  ~ILogBuilder() = default;
};

class CLogBuilder final : public ILogBuilder {
 public:
  static ComPtr<ILogBuilder> Create(std::wstring base_url);

  HRESULT QueryInterface(REFIID id, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  void AddItem(std::wstring item) override { items_.push_back(std::move(item)); }
  void SetValue(const std::wstring& key, std::wstring value) override { values_[key] = std::move(value); }
  bool Build(std::wstring& url) const override;

 private:
  explicit CLogBuilder(std::wstring base_url) : base_url_(std::move(base_url)) {}
  ~CLogBuilder() = default;

  std::wstring base_url_;
  std::map<std::wstring, std::wstring> values_;
  std::vector<std::wstring> items_;
  LONG references_ = 0;
};
