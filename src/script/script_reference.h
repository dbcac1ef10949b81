// The mod author's reference of script functions (docs/script-reference.md), made from the
// registration lists themselves so that it names every function the engine offers and cannot
// fall out of step: each function with its arguments and results, by list and by the group of
// natives it is registered with. tools/scriptref writes it; a test compares the committed file.
#pragma once

#include "tlib/base/tstring.h"

// The whole reference as Markdown; the natives are linked first (linkScriptNatives).
TString scriptReferenceMarkdown();
