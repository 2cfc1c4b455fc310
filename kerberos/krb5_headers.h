// The MIT Kerberos and GSS-API headers, included after the platform's base types.
// The library headers define TRUE and FALSE as macros, which would hide the
// platform's constants of those names; they are removed again here.
#pragma once

#include "platform/base/types.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <profile.h>

#undef TRUE
#undef FALSE
