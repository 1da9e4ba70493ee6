#include "installer/install/install_manager.h"

#include <algorithm>
#include <map>

#include "common/text.h"
#include "installer/app/installer_app.h"
#include "installer/system/system_checks.h"

bool CInstallManager::BuildTaskList() {
  CInstallConfig& config = *TheApp().GetConfig();
  ClearTasks();
  config.UnlockProducts();

  for (const ProductList list : {ProductList::Fixed, ProductList::Optional, ProductList::Extra}) {
    if (list == ProductList::Extra && !config.IsExtraListChosen()) continue;
    for (int index = 0; index < config.GetProductCount(list); ++index) {
      const ProductInfo& product = config.GetProduct(list, index);
      if (product.checked && product.IsInstallable()) AddTask(list, index);
    }
  }
  if (tasks_.empty()) return false;
  current_index_ = 0;
  return true;
}

void CInstallManager::AddTask(ProductList list, int index) {
  CInstallConfig& config = *TheApp().GetConfig();
  if (!config.LockProduct(config.GetProduct(list, index).mutex_name)) return;
  tasks_.emplace_back(CreateDownloadTask())->Bind(list, index);
}

bool CInstallManager::StartTask(int index) {
  CDownloadTask* task = GetTask(index);
  if (!task) return false;
  current_index_ = index;
  task->SetCallback(this);

  const TaskStartResult result = task->Start(task->GetProduct());
  if (notify_ && result == TaskStartResult::Downloading) notify_->OnDownloadStart(task->GetList(), task->GetIndex());
  if (notify_ && result == TaskStartResult::Installing) notify_->OnInstallStart(task->GetList(), task->GetIndex());
  return result != TaskStartResult::Failed;
}

CDownloadTask* CInstallManager::GetTask(int index) const {
  return index >= 0 && index < GetTaskCount() ? tasks_[index].get() : nullptr;
}

bool CInstallManager::GetCurrentTaskStatus(P2SPTaskInfo& info) {
  info = {};
  CDownloadTask* task = GetCurrentTask();
  return task && task->Poll(info);
}

bool CInstallManager::AreAllTasksFinished() { return std::ranges::all_of(tasks_, &CDownloadTask::IsFinished); }

void CInstallManager::StopInstallers() {
  for (const auto& task : tasks_) {
    if (task->IsInstallerActive()) task->TerminateInstaller();
  }
}

int CInstallManager::GetSucceededCount() const { return std::ranges::count_if(tasks_, &CDownloadTask::IsSucceeded); }

bool CInstallManager::CheckSeeding(int seconds) {
  if (!AnySucceeded()) return false;
  bool seeding = false;
  for (const auto& task : tasks_) {
    P2SPTaskInfo info;
    if (!task->GetStatus(info)) continue;
    if (seconds >= task->GetProduct().germ_time) {
      task->StopSeeding();
    } else if (task->PackageExists() && info.byFinishStatus == FinishStatus::Finished) {
      seeding = true;
    }
  }
  return seeding;
}

bool CInstallManager::CheckDiskSpace() const {
  std::map<std::wstring, uint64_t> needed;
  for (const auto& task : tasks_) {
    const ProductInfo& product = task->GetProduct();
    needed[ToUpper(GetDriveText(product.package_path))] += product.package_size;
    needed[ToUpper(GetDriveText(product.install_dir))] += product.setup_size;
  }
  return std::ranges::all_of(needed, [](const auto& drive) { return HasMoreFreeSpaceThan(drive.first, drive.second); });
}

void CInstallManager::OnTaskStateChanged() { TheApp().PostTaskStateChanged(); }
