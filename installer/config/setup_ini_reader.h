// Fills a CInstallConfig from setup.ini. The file is not signed, so no name in it may lead out of its folder. Runs on
// the configuration worker, or on the UI thread when there is none.
#pragma once

#include <array>
#include <string>

#include "installer/config/ini_value_reader.h"
#include "installer/config/ini_values.h"
#include "installer/config/install_config.h"

class SetupIniReader {
 public:
  SetupIniReader(std::wstring path, CInstallConfig& config) : path_(std::move(path)), config_(config) {}

  bool Load();

 private:
  // A "ZoProduct" list names candidates: the first one that is not properly installed yet is the only fixed product.
  enum class ListRule { Ordinary, ZoProduct };

  IniValueReader Section(const std::wstring& name) const { return {path_, name}; }
  static int ReadSeconds(const IniValueReader& section, const wchar_t* key, int fallback);
  bool LoadPicture(int id, const TextNumberItem& file);

  void ReadMainSection(const IniValueReader& main);
  void ReadWindowLook(const IniValueReader& main);
  void ReadPageNames(const std::wstring& list);
  void ReadPageSection(int page, const IniValueReader& section);
  void ReadProductPageTexts(const IniValueReader& section);

  void ReadProductLists(const IniValueReader& section);
  void ReadProductList(const std::wstring& names, ProductList list, ListRule rule);
  bool ReadProductSection(const std::wstring& name, ProductList list, ListRule rule);
  bool IsOffered(const ProductInfo& product, ProductList list, ListRule rule);
  static void ReadProductValues(const IniValueReader& section, ProductList list, ProductInfo& product);
  void ReadPackageSource(const IniValueReader& section, ProductInfo& product);
  void ReadProductLogos(const IniValueReader& section, ProductInfo& product);
  static void DetectInstalledProduct(const IniValueReader& section, ProductInfo& product);
  void AddDefaultAntivirus();

  std::wstring path_;
  CInstallConfig& config_;
  std::array<std::wstring, kWizardPageCount> page_sections_;
};
