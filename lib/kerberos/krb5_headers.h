// The MIT Kerberos and GSS-API headers, included after the platform's base types.
// The library headers define TRUE and FALSE as macros, which would hide the
// platform's constants of those names; they are removed again here.
#pragma once

#include "platform/base/types.h"

// The error-table parts of these headers have no C++ linkage block of their own.
extern "C" {
#include <et/com_err.h>
#include <krb5/krb5.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <profile.h>
}

#undef TRUE
#undef FALSE
