// Shows what the engine makes of files that the tests wrote, one line for each group of arguments.
//   format_probe torrent (TORRENT FILE_ID CONTENT)...
//   format_probe resume TARGET...      marks the first piece as held, too
#include <cstdio>

#include "common/files.h"
#include "common/format.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/disk/file_mgr.h"
#include "engine/core/piece/torrent.h"

namespace {

std::string DescribeTorrent(const wchar_t* path, const wchar_t* file_id, const wchar_t* content) {
  CTorrent torrent;
  if (!torrent.LoadFromFile(path)) return "refused";
  PieceHashList hashes;
  bool same = HashFilePieces(content, torrent.PieceLength(), hashes) && GetFileLength(content) == torrent.FileLength();
  for (uint32_t piece = 0; piece < torrent.PieceCount(); ++piece) {
    same = same && MatchesPieceHash(hashes, piece, *torrent.GetPieceHash(piece));
  }
  return Format("name=%s encoding=%d id=%d content=%d", torrent.Name(), torrent.Encoding(),
                torrent.CompareInfoHash(file_id), same);
}

std::string UpdateResumeFile(const wchar_t* target) {
  CFileMgr files{target, 1};
  ResumeMemFile content;
  if (const int result = files.LoadMemFile(content, static_cast<int>(files.GetMemSize()))) return Format("%d", result);
  content.bitmap[0] |= 0x80;
  return Format("%d", files.SetMemFile(content.bitmap, content.bit_count, content.file_length));
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  EnginePaths.temp_directory = TempFolder();
  const bool torrents = count > 1 && std::wstring_view{arguments[1]} == L"torrent";
  for (int i = 2; i < count; i += torrents ? 3 : 1) {
    const wchar_t* const* group = arguments + i;
    std::puts((torrents ? DescribeTorrent(group[0], group[1], group[2]) : UpdateResumeFile(group[0])).c_str());
  }
  return 0;
}
