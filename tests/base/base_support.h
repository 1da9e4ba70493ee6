// What the GoogleTest files of the base library share.
#pragma once

#include <optional>
#include <string>

#include "base/sign/kw_new_sign.h"
#include "tests/support/test_support.h"

// A file of the build, by its path from the folder of the test program.
std::wstring BuiltFile(const std::wstring& name);

// The development key of that number, 1 to 4.
const RsaPrivateKeyRecord& PrivateKey(int number);
KwSigner SignerWithKey(int number);

// A fresh copy of the sample program, with these bytes appended.
std::wstring SampleProgram(ByteSpan overlay = {});

// Nothing when the check fails to reach a status.
std::optional<KwSignStatus> StatusOf(const std::wstring& path);

// The thread's last error as "message(KIND:code)", in UTF-8.
std::string LastError();
