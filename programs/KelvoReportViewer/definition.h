// The viewer reads and rewrites report definitions through the report engine's
// definition document ("ns" stands for the root's namespace in its paths).
#pragma once

#include "reportengine/definition-document.h"

namespace rview {

using CDefinition = reportengine::CDefinitionDocument;
using CNode = reportengine::CDefinitionDocument::CNode;

}  // namespace rview
