#pragma once

#include <string>

#include "runtime/const.h"

// Keywords of style files and scripts turned into the numbers of the widget enumerations.
// A keyword outside a table gives that table's fallback; nothing is reported.
namespace Fw {

AlignmentFlag translateAlignment(std::string keyword);
AlignmentFlag translatePlacement(std::string keyword);
AnchorEdge translateAnchorEdge(std::string keyword);
WidgetState translateState(std::string keyword);
AutoFocusPolicy translateAutoFocusPolicy(std::string keyword);

} // namespace Fw
