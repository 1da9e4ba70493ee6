// Feeds the task URL's parser any text.
// Sources: engine/core/util/task_url.cpp engine/core/util/convert.cpp
#include "engine/core/util/task_url.h"

#include <cstdlib>

#include "engine/core/util/piece_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TaskUrl url;
  url.Parse(std::wstring(data, data + size).c_str());
  if (url.fileSize > kMaxFileLength || url.maxPeers < 5 || url.maxPeers > 100 || url.metaDelay > 300) std::abort();
  if ((url.modeFlags & TASKMODE_PEER) && url.peerOff) std::abort();
  return 0;
}
