// The exports of Vezive.dll, which downloads one file over HTTP or HTTPS on a thread of its own while the caller polls.
// Every function accepts a null object. Narrow texts are in the system's code page; error texts are in code page 936.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/win32.h"

class HttpDownloadObject;

// With the states from 5 up, the callback's value is the server's host name.
enum class HttpObjectState : int {
  Starting = 0,  // never passed to the callback
  Responded = 1,
  Receiving = 2,
  Ending = 3,  // what HttpGetState makes of Ended while the thread still runs
  Ended = 4,
  NoRangeInformation = 5,
  NoLength = 6,
  WrongLength = 7,
  ServerGivenUp = 8,
  Restarting = 9,
};

// Called on the download thread. Answering 0 cancels the download.
using HttpDownloadCallback = int (*)(void* context, HttpObjectState state, const char* value);

struct HttpDownloadParams {
  const char* path;
  const char* addresses;  // up to ten, separated by ";"; "URL@name" sends that name as the Host
  uint32_t connections;   // 0 means 5; at most 10 are used
  uint32_t unused;
  uint64_t expected_size;  // 0 when not known
  uint32_t check_md5;
  uint8_t md5[16];
  uint32_t resume;
  char resume_tag[256];  // a partial file is continued only under the tag it was begun with
  void* context;
  uint32_t unused2;
};
static_assert(sizeof(HttpDownloadParams) == 312 && offsetof(HttpDownloadParams, context) == 304);

// The size of a descriptor is its version.
enum HttpDescriptorSize : uint16_t {
  kDescriptorBasic = 0x40,
  kDescriptorWithLimit = 0x48,
  kDescriptorStandard = 0x50,
  kDescriptorLateLayout = 0x58,  // an expected size does not lay the segments out before the first response
};

template <typename Char>
struct BasicDownloadDescriptor {
  uint16_t size;
  const Char* path;
  const Char* addresses;
  uint32_t connections;
  uint64_t expected_size;
  uint32_t check_md5;
  uint8_t md5[16];
  uint32_t resume;
  const Char* resume_tag;
  void* context;
  const Char* user_agent;
  const Char* extra_headers;  // lines, each ended by "\r\n"
  uint32_t failure_limit;     // for each server; 0 means 20
  HWND owner;                 // of the credential dialog
  uint32_t reserved[4];
};
using HttpDownloadDescriptor = BasicDownloadDescriptor<char>;
using HttpDownloadDescriptorW = BasicDownloadDescriptor<wchar_t>;
static_assert(sizeof(HttpDownloadDescriptor) == 0x58 && offsetof(HttpDownloadDescriptor, owner) == 68);

struct HttpPeerRecord {
  int32_t status = WSAENOTCONN;  // 0 once the address is known
  sockaddr address{};
  int32_t address_length = 0;
};
static_assert(sizeof(HttpPeerRecord) == 24);

extern "C" {

HttpDownloadObject* HttpCreateDownloadObj();
void HttpDeleteDownloadObj(HttpDownloadObject* object);
void HttpInitDownPara(HttpDownloadParams* params);

// 0 while an earlier download of the object still runs. A start that failed answers 1 and shows as state Ended.
int HttpDownload(HttpDownloadObject* object, const HttpDownloadParams* params, HttpDownloadCallback callback);
int HttpDownloadExA(HttpDownloadObject* object, const HttpDownloadDescriptor* descriptor,
                    HttpDownloadCallback callback);
int HttpDownloadExW(HttpDownloadObject* object, const HttpDownloadDescriptorW* descriptor,
                    HttpDownloadCallback callback);

// HttpCancel may be called from any thread.
void HttpCancel(HttpDownloadObject* object);
void HttpWait(HttpDownloadObject* object);
void HttpResetAll(HttpDownloadObject* object);

// The code and the text are given only with state Ended. Texts and arrays belong to the object.
HttpObjectState HttpGetState(HttpDownloadObject* object, int* code, const char** text);
HttpObjectState HttpGetStateA(HttpDownloadObject* object, int* code, const char** text);
HttpObjectState HttpGetStateW(HttpDownloadObject* object, int* code, const wchar_t** text);
int HttpGetLastError(HttpDownloadObject* object, const char** text);
void HttpGetLastErrorA(HttpDownloadObject* object, const char** text);
int HttpGetLastErrorW(HttpDownloadObject* object, const wchar_t** text);

uint64_t HttpGetContentLength(HttpDownloadObject* object);
uint64_t HttpGetReceivedLength(HttpDownloadObject* object);
uint64_t HttpGetResumedLength(HttpDownloadObject* object);
int HttpGetCurrentSpeed(HttpDownloadObject* object);
// Answers the number of open connections, which is the length of both arrays.
int HttpGetConnectState(HttpDownloadObject* object, int* average, const int** averages, const int** currents);
int HttpGetMD5(HttpDownloadObject* object, uint8_t* digest);
// `count` comes in as the room in `records` and goes out as the number of servers. 0 when they do not fit.
int HttpGetAllPeer(HttpDownloadObject* object, HttpPeerRecord* records, int* count);

}  // extern "C"
