// The text that describes a download to the engine: "PDown://b2=SIZE|p2=FILE ID|http://first;http://second".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bits of TaskUrl::modeFlags.
inline constexpr uint32_t TASKMODE_PEER = 1;
inline constexpr uint32_t TASKMODE_HTTP = 2;

struct TaskUrl {
  // Fails only for a null pointer. Unknown fields are ignored, and of a repeated key the first prevails.
  bool Parse(const wchar_t* url);
  void ParseField(std::wstring_view field);

  std::wstring text;
  // Separated by semicolons.
  std::wstring httpUrls;
  std::wstring fileIdW;
  std::string fileIdA;
  // 0 while it is not known.
  uint64_t fileSize = 0;
  int32_t valueH6 = 20;
  int32_t httpConnLimit = 5;
  // With 0 or 1 the task takes part in the track log.
  int32_t trackMode = 2;
  int32_t httpDelaySec = 0;
  int32_t maxPeers = 50;
  uint32_t modeFlags = 0;
  // In units of 100 ms; 0 leaves the delay of the torrent's download to livep.dat.
  uint32_t metaDelay = 0;
  // With 1 an existing target is never downloaded again.
  int32_t seedOnly = 0;
  int32_t peerOff = 0;
  int32_t urlOrder = 0;
};
