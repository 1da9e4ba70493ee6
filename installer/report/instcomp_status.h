// What the step statistics report. The numbers are the statistics server's.
#pragma once

enum class InstcompStatus {
  ProductPageShown = 6,
  PathPageShown = 7,
  FolderBrowsed = 8,
  BrowserPageShown = 9,
  BrowserPageCancelled = 10,
  ExtraProductDeclined = 11,
  InstallPageShown = 12,
  InstallCancelPressed = 13,
  InstallCancelWithdrawn = 14,
  InstallCancelConfirmed = 15,
  AllProductsRunnable = 16,
  NotAllProductsRunnable = 17,
  NothingToInstall = 18,
  PathPageCancelled = 19,
  DownloadFailed = 20,
  Md5Mismatch = 21,
  BadSignature = 22,
  ProductPageCancelled = 23,
  ConfigLoadRan = 24,
  ConfigTimedOut = 25,
  ConfigUrlRefused = 26,
  // The download ended with that finish status.
  EngineStatus3 = 27,
  EngineStatus4 = 28,
  EngineStatus5 = 29,
  EngineStatus6 = 30,
  FellBackToLibrary = 31,
  FallBackUnavailable = 32,
  LibraryStatus3 = 33,
  LibraryStatus4 = 34,
  LibraryStatus5 = 35,
  LibraryStatus6 = 36,
  InstallerTimedOut = 37,
  ProductNotRunnable = 38,
  InstallPageMinimized = 39,
  TempDriveFull = 40,
  ConfigLibraryUnusable = 43,
  ConfigUnpackFailed = 44,
  ConfigIniMissing = 45,
  ConfigDownloadFailed = 46,
  LocalConfigFailed = 47,
};

// Sent as "&new=" with every status once it is known.
enum class InstallKind { None = 0, New = 1, Upgrade = 2, Current = 3 };
