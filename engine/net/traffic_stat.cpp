#include "engine/net/traffic_stat.h"

#include <iterator>

#include "common/format.h"

namespace {

constexpr std::wstring_view kMessageNames[] = {L"choke",  L"unchoke",  L"interested", L"not int",
                                               L"have",   L"bitfield", L"request",    L"piece",
                                               L"cancel", L"meta req", L"meta rsp"};
constexpr uint8_t kNullType = 255;

void CountSent(CTrafficStat::Counters& counters, bool useful, uint32_t bytes) {
  counters.sent += bytes;
  if (useful) counters.useful_sent += bytes;
  ++counters.send_count;
}

void CountReceived(CTrafficStat::Counters& counters, bool useful, uint32_t bytes) {
  counters.received += bytes;
  if (useful) counters.useful_received += bytes;
  ++counters.receive_count;
}

void AppendRecord(std::wstring_view title, const CTrafficStat::Counters& counters, std::wstring& text) {
  text += Format(L"<%s ", title);
  CTrafficStat::FormatCounters(counters, text);
  text += L'>';
}

}  // namespace

std::wstring_view CTrafficStat::PeerMsgName(uint8_t type) {
  if (type < std::size(kMessageNames)) return kMessageNames[type];
  if (type == kHandshakeType) return L"shake hand";
  return type == kNullType ? L"null" : L"unknown";
}

void CTrafficStat::FormatCounters(const Counters& counters, std::wstring& text) {
  text += Format(L"%I64u, %I64u, %I64u, %I64u, %d, %d, ", counters.received, counters.sent, counters.useful_received,
                 counters.useful_sent, counters.receive_count, counters.send_count);
}

void CTrafficStat::AddHttpSent(uint32_t bytes) { CountSent(http_, false, bytes); }

void CTrafficStat::AddHttpReceived(uint32_t bytes) { CountReceived(http_, false, bytes); }

void CTrafficStat::AddPeerSent(TrafficKind transport, bool useful, uint32_t bytes) {
  CountSent(Of(transport).total, useful, bytes);
}

void CTrafficStat::AddPeerReceived(TrafficKind transport, bool useful, uint32_t bytes) {
  CountReceived(Of(transport).total, useful, bytes);
}

void CTrafficStat::AddMsgSent(TrafficKind transport, bool useful, uint8_t type, uint32_t length) {
  CountSent(Of(transport).messages[type], useful, length);
}

void CTrafficStat::AddMsgReceived(TrafficKind transport, uint8_t type, uint32_t length) {
  CountReceived(Of(transport).messages[type], false, length);
}

std::wstring CTrafficStat::Summary() const {
  std::wstring text;
  AppendRecord(L"HTTP", http_, text);
  AppendRecord(L"UDP", udp_.total, text);
  AppendRecord(L"TCP", tcp_.total, text);
  for (const auto& [type, counters] : tcp_.messages) {
    AppendRecord(Format(L" TCP %s", PeerMsgName(type)), counters, text);
  }
  for (const auto& [type, counters] : udp_.messages) {
    AppendRecord(Format(L" UDP %s", PeerMsgName(type)), counters, text);
  }
  return text;
}
