// lzari_pack SOURCE TARGET: packs a file for the installer's resources. Runs on the build machine.
#include <cstdio>
#include <memory>

#include "installer/download/lzari.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Never overwrites an existing target.
bool CompressFileLzari(const char* source_path, const char* target_path) {
  const File source{std::fopen(source_path, "rb"), std::fclose};
  if (!source) return false;
  Bytes text;
  for (int byte; (byte = std::fgetc(source.get())) != EOF;) text.push_back(static_cast<uint8_t>(byte));
  if (std::ferror(source.get())) return false;

  const Bytes stream = LzariCodec::Encode(text);
  const File target{std::fopen(target_path, "wbx"), std::fclose};
  return target && std::fwrite(stream.data(), stream.size(), 1, target.get()) == 1 && std::fflush(target.get()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: lzari_pack SOURCE TARGET\n", stderr);
    return 2;
  }
  if (CompressFileLzari(argv[1], argv[2])) return 0;
  std::perror("lzari_pack");
  return 1;
}
