// The error records of all threads. Every module of the process that carries this library finds the same store through
// an environment variable, so the layouts below are shared between modules.
#pragma once

#include <cstdint>

#include "base/dev/include/KwTL.h"
#include "common/win32.h"

struct KwErrorDetails {
  uint32_t truncated;
  int code;
  THREADERRORTYPE kind;
  wchar_t module[32];
  wchar_t source_file[32];
  uint32_t line;
  wchar_t message[256];
  SYSTEMTIME time;
};

// Only its own thread touches a record, except for the links, which the store's mutex guards.
struct KwErrorRecord {
  DWORD thread_id;
  uint32_t user_word;
  KwErrorDetails error;
  wchar_t rendered[384];
  KwErrorRecord* next;
  KwErrorRecord* previous;
};

struct KwErrorStore {
  HANDLE mutex;
  DWORD tls_index;
  KwErrorRecord list;  // The sentinel of a ring.
  LONG references;
};

// These run by themselves when the module starts and exits. Without a store every error is reported as MEM.
bool KwAttachErrorStore();
void KwReleaseErrorStore();

// The calling thread's record, made if need be; null without a store or without memory.
KwErrorRecord* KwGetThreadErrorRecord();
// Null also when the thread has never recorded an error. Leaves GetLastError alone.
KwErrorRecord* KwFindThreadErrorRecord();
