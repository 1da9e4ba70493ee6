// Turns the ticked products into download tasks and starts them one after another, as the main window asks. UI thread
// only.
#pragma once

#include <memory>
#include <vector>

#include "installer/install/download_task.h"

// How the install page hears that a task has begun.
class IDownloadNotify {
 public:
  virtual void OnDownloadStart(ProductList list, int index) = 0;
  // The package was on disk already, and its installer has been started.
  virtual void OnInstallStart(ProductList list, int index) = 0;

 protected:
  ~IDownloadNotify() = default;
};

class CInstallManager : public IDownloadCallback {
 public:
  void SetNotify(IDownloadNotify* notify) { notify_ = notify; }
  IDownloadNotify* GetNotify() const { return notify_; }

  // False when no product got a task: none is ticked, or other installers hold them all.
  bool BuildTaskList();
  void AddTask(ProductList list, int index);
  void ClearTasks() { tasks_.clear(); }

  bool StartFirstTask() { return StartTask(0); }
  bool StartNextTask() { return StartTask(current_index_ + 1); }
  bool StartTask(int index);

  int GetTaskCount() const { return static_cast<int>(tasks_.size()); }
  // Null for an index outside the list.
  CDownloadTask* GetTask(int index) const;
  int GetCurrentIndex() const { return current_index_; }
  // Polls the current task, which is what moves it on. False when there is nothing to show.
  bool GetCurrentTaskStatus(P2SPTaskInfo& info);

  bool AreAllTasksFinished();
  void StopInstallers();

  int GetSucceededCount() const;
  bool AllSucceeded() const { return GetSucceededCount() == GetTaskCount(); }
  bool NoneSucceeded() const { return GetSucceededCount() == 0; }
  bool AnySucceeded() const { return GetSucceededCount() > 0; }

  // Stops the tasks that have seeded long enough; true while some task still seeds.
  bool CheckSeeding(int seconds);
  // Whether every drive has room for the packages and the products that go onto it.
  bool CheckDiskSpace() const;

  CDownloadTask* GetCurrentTask() const override { return GetTask(current_index_); }
  void OnTaskStateChanged() override;
  void OnTaskEvent() override {}

 private:
  IDownloadNotify* notify_ = nullptr;
  std::vector<std::unique_ptr<CDownloadTask>> tasks_;
  int current_index_ = -1;
};
