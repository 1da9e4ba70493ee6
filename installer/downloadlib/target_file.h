// The file being downloaded. Its operations throw a DownloadError.
#pragma once

#include <optional>
#include <string>

#include "common/md5_core.h"
#include "common/unique_handle.h"
#include "installer/downloadlib/segments.h"

class TargetFile {
 public:
  TargetFile(std::wstring path, bool keep_data);
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  // Deletes the file, unless it was kept or is still as it was found.
  ~TargetFile();

  // The segments of an interrupted download of the same file; otherwise the file is emptied.
  std::optional<Segments> Resume(std::string_view tag, uint64_t expected_size);
  // Keeps the file for a later Resume if that is worth it and works.
  void SaveForResume(const Segments& segments, std::string_view tag);

  void Write(uint64_t offset, ByteSpan data);
  void CutTo(uint64_t size);
  void Close() { file_.Reset(); }
  // Closes the file and reads it back.
  Md5Digest Digest();
  void Keep() { disposable_ = false; }

 private:
  std::wstring path_;
  UniqueFile file_;
  bool disposable_ = false;
};
