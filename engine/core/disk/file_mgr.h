// A task's two resume files in the temporary folder: ".mem" with the pieces held, ".trt" with the torrent. Task thread
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_handle.h"
#include "engine/core/piece/resume_format.h"

class CFileMgr {
 public:
  // What the loads and saves answer. Any other answer is a Win32 error.
  enum Result : int {
    kOk = 0,
    kWrongSize = -1,
    kMissingArgument = 32301,
    kBadArgument = 32302,
    kCannotOpen = 32303,
    kBadCrc = 32304,
  };

  CFileMgr(const std::wstring& target_path, uint32_t task_id);

  static std::wstring MakeResumeName(std::wstring_view target_path, std::wstring_view suffix);
  // A file that is there but in use counts as existing.
  static bool IsFileExisting(const std::wstring& path);

  // A load refuses a file of more than `max_size` bytes.
  int LoadMemFile(ResumeMemFile& content, int max_size);
  // Writes nothing when the file has this content already.
  int SetMemFile(ByteSpan bitmap, int bit_count, uint64_t file_length);
  int LoadTorrentFile(Bytes& torrent, int max_size);
  int SaveTorrentFile(ByteSpan torrent);

  // 0 when the file is missing or cannot be asked.
  uint64_t GetMemSize();
  uint64_t GetTorrentSize();
  void DeleteMemFile();
  void DeleteTorrentFile();

  // The last failure, and the number under which the statistics know the place where it happened.
  int LastError() const { return last_error_; }
  int LastLine() const { return last_line_; }

 private:
  // Stays open from its first use on.
  struct ResumeFile {
    bool Open(DWORD disposition);
    bool Replace(ByteSpan content);
    void Delete();

    std::wstring path;
    UniqueFile handle;
  };

  // A public operation's name and the line numbers of its steps.
  struct Site {
    const wchar_t* method;
    int open_line;
    int size_line;
    int transfer_line;
  };

  // Whether the header of a file agrees with its size.
  using SizeCheck = bool (*)(ByteSpan head, uint64_t size);

  int Read(ResumeFile& file, const Site& site, int max_size, Bytes& content, SizeCheck check = nullptr);
  int Write(ResumeFile& file, const Site& site, ByteSpan content);
  uint64_t SizeOf(ResumeFile& file, const Site& site, std::optional<int> open_error);
  int Fail(const wchar_t* method, const wchar_t* what, int error, int line);
  int Refuse(const wchar_t* method, std::wstring_view what, int error, int line);

  uint32_t task_id_;
  ResumeFile mem_file_;
  ResumeFile torrent_file_;
  // What the ".mem" file is known to hold.
  std::optional<ResumeMemFile> stored_;
  int last_error_ = 0;
  int last_line_ = 0;
};
