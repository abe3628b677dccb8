#pragma once
// The Secret Service schema of the program's items, for code that looks at
// them directly (the keyring tests).
#include <libsecret/secret.h>

namespace zolt::keystore {

const SecretSchema& schema();

}  // namespace zolt::keystore
