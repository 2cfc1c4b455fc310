// The reader of signed templates: one pass over the document's text that builds
// the template as it goes (no tree of the document in between), with the rules
// of the property-tree reader the templates are written for: every scalar
// (string, number as written, true, false, null) reads as text, an empty string
// stands for an empty array, keys it does not know are passed over.
//
// What it refuses, with the text it throws (std::runtime_error):
//  - a document that is no JSON, bytes that are no UTF-8, values nested more
//    than 32 deep ("syntax error at line N: ..."),
//  - a required key that is missing ("No such node (sign)"), a "version" that is
//    no integer ("Bad integer in node (version)") or not 3 ("Unsupported config
//    version"),
//  - a value of the wrong kind (an object or array where text is expected, a
//    non-empty scalar or an object where an array is, an element that is no
//    object: "Wrong type of node (files)"),
//  - a key that occurs twice in one object ("Duplicate node (path)"): which of
//    the two is meant would be a guess, and two readers could guess apart.
// The version is looked at first, so a document of another version says so
// whatever else it holds. Nothing is added to the template unless the whole
// document reads.
#pragma once

#include <string_view>

#include "verity/template-store.h"

namespace verity {

void ReadSignedTemplate(std::string_view text, CTemplate& into);

}  // namespace verity
