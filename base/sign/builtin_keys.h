// The public keys that this build trusts; see SIGNING_KEYS_DIR in deployment.cmake.
#pragma once

#include "base/crypto/rsa.h"

enum class KwKeyRole { Standard = 1, MachineBound = 2, TrustRecord = 3, Resource = 4 };

const RsaPublicKeyRecord& KwBuiltInKey(KwKeyRole role);

inline const RsaPublicKeyRecord& KwKeyOrBuiltIn(const RsaPublicKeyRecord* given, KwKeyRole role) {
  return given ? *given : KwBuiltInKey(role);
}
