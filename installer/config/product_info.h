// One product of setup.ini, with what was found out about an installation of it on this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/config/common_image.h"
#include "installer/config/string_item.h"

enum class ProductList {
  Optional = 0,
  Fixed = 1,
  Extra = 2,  // the offer of the browser page
};

struct ProductInfo {
  // Found installed, in a version that is not lower than the offered one.
  bool IsUpToDate() const;
  // False for the default antivirus entry, which is only a tick that the fixed products' installers hear of.
  bool HasPackage() const { return !urls.empty() || !file_id.empty(); }
  // Only such a product gets a download task and is shown on the install page.
  bool IsInstallable() const { return !name.IsEmpty() && HasPackage(); }
  // The folder that the product's registry value names now.
  std::optional<std::wstring> ReadRegisteredFolder() const;
  bool HasExtraFilesIn(const std::wstring& folder) const;

  std::wstring section;
  std::wstring mutex_name;
  std::wstring pid;
  std::wstring product;
  std::wstring version;

  CStringItem name;
  std::wstring alias;
  std::wstring introduction;
  std::vector<std::wstring> descriptions;
  int small_logo = kNoImage;
  int big_logo = kNoImage;
  bool checked = false;

  bool installed = false;
  std::wstring installed_version;  // "0.0.0.0" for an installation that is incomplete or not genuine
  std::wstring install_dir;
  HKEY registry_root = HKEY_LOCAL_MACHINE;
  std::wstring registry_key;
  std::wstring registry_value;
  std::wstring main_file;
  std::vector<std::wstring> extra_files;

  std::wstring urls;
  std::wstring file_id;  // 40 hexadecimal digits that name the package among peers
  int file_size = 0;
  std::wstring md5_file_id;
  std::wstring fid;  // the package's file name without ".exe"
  std::wstring package_path;
  std::wstring temp_copy_path;
  std::wstring temp_copy_folder;  // made for the copy alone, and removed with it
  bool save_to_temp = false;
  bool down_from_lan = false;
  // The room that the package and the installed product are said to need, in bytes.
  uint64_t package_size = 0x6400000;
  uint64_t setup_size = 0x6400000;

  // In seconds.
  int germ_time = 1000;
  int p2p_timeup = 20;
  int http_timeup = 20;
  int setup_timeup = 180;

  std::wstring setup_param;
  std::wstring run_param;
  bool disable_silence_mode = false;
  bool auto_run = false;
  bool need_reboot = false;
  std::vector<std::wstring> popup_processes;
};
