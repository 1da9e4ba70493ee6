#include <thread>

#include "common/thread.h"
#include "resources/dialog_ids.h"
#include "tests/support/test_support.h"
#include "wizard/dialogs/finish_dialog.h"
#include "wizard/dialogs/progress_dialog.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/pages/progress_math.h"

TEST(InstallProgress, FilePercentSurvivesAnySize) {
  const struct {
    uint64_t received, size;
    int percent;
  } kCases[] = {{5, 0, 0},
                {1, 3, 33},
                {1048575, 104857599, 0},
                {1048576, 104857699, 1},
                {4000, 1000, 100},
                {3ull << 60, 6ull << 60, 50}};
  for (const auto& [received, size, percent] : kCases) EXPECT_EQ(FilePercent(received, size), percent) << size;
}

TEST(InstallProgress, DownloadsShareNinetyPercentAndInstallersCreepOverTheRest) {
  EXPECT_EQ(DownloadPhasePercent(50, 1, 3), 45);
  EXPECT_EQ(DownloadPhasePercent(100, 2, 3), 90);
  EXPECT_EQ(InstallStartPercent(0, 4), 25);
  EXPECT_EQ(InstallStartPercent(3, 4), 90);
  EXPECT_EQ(FinalPhasePercent(90, 13), 90);
  EXPECT_EQ(FinalPhasePercent(90, 14), 91);
  EXPECT_EQ(FinalPhasePercent(90, 28), 92);
  EXPECT_EQ(FinalPhasePercent(99, 28), 100);
}

TEST(InstallProgress, SpeedAddsBothSourcesInWholeKilobytes) {
  EXPECT_EQ(DownloadSpeedKb({.nPeerDownSpeed = 1000, .nHttpDownSpeed = 23}), 0u);
  EXPECT_EQ(DownloadSpeedKb({.nPeerDownSpeed = 1000, .nHttpDownSpeed = 1100}), 2u);
}

TEST(ConfigProgressDialog, BarSlowsDownTowardsTheEnd) {
  CProgressDialog dialog{nullptr};
  dialog.SetDuration(60500);
  dialog.SetDuration(0);
  const std::pair<int, int> kPositions[] = {{200, 31},    {400, 32},    {30000, 105},
                                            {30200, 105}, {30400, 106}, {60400, 130}};
  for (const auto& [elapsed, position] : kPositions) EXPECT_EQ(dialog.PositionAt(elapsed), position) << elapsed;
}

TEST(ConfigProgressDialog, ClosesWhenTheTimeIsUpThoughTheWorkerRuns) {
  CProgressDialog dialog{GetCurrentThread()};
  dialog.SetDuration(400);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
}

TEST(ConfigProgressDialog, UserCannotCloseItWhileTheWorkerRuns) {
  const UniqueHandle worker_may_end{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  const UniqueHandle worker = StartThread([&] { WaitForSingleObject(worker_may_end.Get(), INFINITE); });
  std::thread user{[&] {
    HWND window = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (window = FindWindowW(nullptr, L"Loading")) != nullptr; }));
    SendMessageW(window, WM_COMMAND, IDOK, 0);
    SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    SetEvent(worker_may_end.Get());
  }};
  CProgressDialog dialog{worker.Get()};
  dialog.Title() = L"Loading";
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  user.join();
}

TEST(SeedingNotice, CountsWholeMinutesDown) {
  std::thread user{[] {
    HWND window = nullptr;
    const auto says = [&](const wchar_t* minutes) {
      window = FindWindowW(nullptr, L"Notice");
      return WindowTextOf(GetDlgItem(window, IDC_SEEDING_TEXT), 1000).find(minutes) != std::wstring::npos;
    };
    EXPECT_TRUE(WaitUntil([&] { return says(L"会在19分钟后"); }));
    for (int second = 0; second < 60; ++second) SendMessageW(window, WM_TIMER, 0, 0);
    EXPECT_TRUE(says(L"会在18分钟后"));
    PostMessageW(window, WM_CLOSE, 0, 0);
  }};
  CFinishDialog notice;
  notice.Set(L"Notice", 1199);
  EXPECT_EQ(notice.DoModal(nullptr), IDCANCEL);
  user.join();
}
