// The snapshot side of tandrel in one include: access helpers, node lines, keep and summary
// rules, the tree renderer and the application list.
#pragma once

#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/snapshot/NodeLines.h"
#include "tandrel/snapshot/RenderRules.h"
#include "tandrel/snapshot/RunningApplications.h"
#include "tandrel/snapshot/TextRules.h"
