// The Cryptoki declarations (natural alignment, as the libraries of this platform
// are built), without the TRUE and FALSE macros, which the platform's own
// constants of those names would clash with.
#pragma once

#ifndef CK_DISABLE_TRUE_FALSE
#define CK_DISABLE_TRUE_FALSE
#endif
#include <p11-kit/pkcs11.h>
