#include "base/sign/builtin_keys.h"

#include "public_keys.h"

const RsaPublicKeyRecord& KwBuiltInKey(KwKeyRole role) { return kPublicKeys[static_cast<int>(role) - 1].record; }
