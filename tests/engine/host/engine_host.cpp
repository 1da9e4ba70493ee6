// Runs the download engine as a process that tests/lab/engine.py steers. Each line on standard input is a command with
// tab-separated UTF-8 arguments; each is answered by one line of tab-separated name=value pairs.
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/core/engine_api.h"

namespace {

constexpr DWORD kPollIntervalMs = 100;

class Arguments {
 public:
  explicit Arguments(std::string_view line) : words_(Split(line, '\t')) {}

  std::string_view Command() const { return words_[0]; }
  std::string_view Word(size_t index) const { return words_.at(index + 1); }
  std::wstring Text(size_t index) const { return FromUtf8(Word(index)); }
  int Number(size_t index) const { return LeadingInt(Word(index)); }

 private:
  std::vector<std::string_view> words_;
};

// Keeps messages flowing, as the installer's progress timer does.
class Poller {
 public:
  ~Poller() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      P2SPTaskInfo info{};
      engine::QueryTaskInfo(0, &info);
      Sleep(kPollIntervalMs);
    }
  }

  std::atomic<bool> stop_ = false;
  std::thread thread_{&Poller::Run, this};
};

std::unique_ptr<Poller> g_poller;
std::future<std::string> g_proxy_test;

std::string Result(int value) { return Format("result=%d", value); }

template <typename Record>
std::string ResultWithRecord(int value, const Record& record) {
  return Format("result=%d\trecord=%s", value, HexLower({reinterpret_cast<const uint8_t*>(&record), sizeof record}));
}

std::string Poll(const Arguments& in) {
  g_poller = in.Number(0) ? std::make_unique<Poller>() : nullptr;
  return Result(0);
}

std::string TaskInfo(const Arguments& in) {
  P2SPTaskInfo info{};
  const int result = engine::QueryTaskInfo(in.Number(0), &info);
  return ResultWithRecord(result, info);
}

std::string FinishMessage(const Arguments& in) {
  std::vector<wchar_t> buffer(in.Number(1));
  const int result = engine::GetFinishMessage(in.Number(0), buffer.data(), buffer.size());
  return Format("result=%d\ttext=%s", result, ToUtf8(FieldText(buffer)));
}

std::string EngineState(const Arguments& in) {
  NetInfo state{.size = static_cast<uint32_t>(in.Number(0))};
  const int result = engine::QueryEngineState(&state);
  return ResultWithRecord(result, state);
}

std::string TaskDetail(const Arguments& in) {
  PeerMgrStats stats{.size = static_cast<uint32_t>(in.Number(1))};
  const int result = engine::QueryTaskDetail(in.Number(0), &stats);
  return ResultWithRecord(result, stats);
}

std::string TaskPeers(const Arguments& in) {
  std::vector<PeerExportRecord> records(in.Number(1));
  PeerExportRequest request{
      .capacity = records.size(), .record_size = static_cast<uint32_t>(in.Number(2)), .records = records.data()};
  const int result = engine::QueryTaskDetail2(in.Number(0), &request);
  const size_t bytes = std::min(request.peer_count, request.capacity) * sizeof(PeerExportRecord);
  return Format("result=%d\tcount=%u\trecord=%s", result, request.peer_count,
                HexLower({reinterpret_cast<const uint8_t*>(records.data()), bytes}));
}

std::string SpeedLimits(const Arguments& in) {
  const SpeedLimit limit{.download = in.Number(0), .upload = in.Number(1)};
  return Result(engine::SetSpeedLimit(&limit));
}

std::string Option(const Arguments& in) {
  const Bytes data = ParseHex(in.Word(1)).value();
  return Result(engine::SetP2spOption(in.Number(0), data.data(), data.size()));
}

// On a thread of its own, so that a later command can cancel it.
std::string BeginProxyTest(const Arguments& in) {
  ProxyTestRecord proxy{.is_socks = in.Number(0), .port = in.Number(2)};
  CopyText(proxy.host, in.Text(1));
  CopyText(proxy.user, in.Text(3));
  CopyText(proxy.password, in.Text(4));
  g_proxy_test = std::async(std::launch::async, [proxy, url = in.Text(5), timeout = in.Number(6), ex = in.Number(7)] {
    ProxyTestAnswer answer{.auth_type = -1};
    const int result = ex ? engine::CheckProxyEx(proxy, url.c_str(), timeout, &answer)
                          : engine::CheckProxy(proxy, url.c_str(), timeout);
    return Format("result=%d\tauth_type=%d", result, answer.auth_type);
  });
  return Result(0);
}

using Command = std::function<std::string(const Arguments&)>;

Command Plain(void (*operation)()) {
  return [operation](const Arguments&) {
    operation();
    return Result(0);
  };
}

Command OnTask(void (*operation)(uint32_t)) {
  return [operation](const Arguments& in) {
    operation(in.Number(0));
    return Result(0);
  };
}

const std::map<std::string_view, Command> kCommands = {
    {"init", [](const Arguments&) { return Result(engine::Init()); }},
    {"login", Plain(engine::Login)},
    {"uninit", [](const Arguments&) { return Result(engine::Uninit()); }},
    {"poll", Poll},
    {"create",
     [](const Arguments& in) { return Result(engine::CreateP2SPTask(0, in.Text(0).c_str(), in.Text(1).c_str())); }},
    {"start", OnTask(engine::StartTask)},
    {"stop", OnTask(engine::StopTask)},
    {"stop_seed", [](const Arguments& in) { return Result(engine::StopSeed(in.Number(0))); }},
    {"remove", OnTask(engine::RemoveTask)},
    {"info", TaskInfo},
    {"finish_message", FinishMessage},
    {"state", EngineState},
    {"detail", TaskDetail},
    {"peers", TaskPeers},
    {"speed_limit", SpeedLimits},
    {"option", Option},
    {"update_reg_info", Plain(engine::UpdateRegInfo)},
    {"begin_proxy_test", BeginProxyTest},
    {"cancel_proxy_test", Plain(engine::CancelCheckProxy)},
    {"proxy_test_result", [](const Arguments&) { return g_proxy_test.get(); }},
};

}  // namespace

int wmain() {
  WSADATA sockets;
  if (WSAStartup(MAKEWORD(2, 2), &sockets) != 0) return 1;

  std::vector<char> line(64 * 1024);
  while (std::fgets(line.data(), line.size(), stdin)) {
    const Arguments arguments{Trim(line.data(), "\r\n")};
    std::puts(kCommands.at(arguments.Command())(arguments).c_str());
    std::fflush(stdout);
  }
  g_poller.reset();
  engine::Uninit();
  WSACleanup();
  return 0;
}
