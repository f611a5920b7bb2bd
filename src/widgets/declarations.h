#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markup/declarations.h"

class UIWidget;
class UILayout;
class UIAnchor;
class UIAnchorGroup;
class UIAnchorLayout;
class UIBoxLayout;
class UIVerticalLayout;
class UIHorizontalLayout;
class UIGridLayout;
class UIManager;
class HtmlNode;

using UIWidgetPtr = std::shared_ptr<UIWidget>;
using UIWidgetList = std::vector<UIWidgetPtr>;
using UIWidgetWeak = std::weak_ptr<UIWidget>;
using UILayoutPtr = std::shared_ptr<UILayout>;
using UIAnchorPtr = std::shared_ptr<UIAnchor>;
using UIAnchorGroupPtr = std::shared_ptr<UIAnchorGroup>;
using UIAnchorList = std::vector<UIAnchorPtr>;
using UIAnchorLayoutPtr = std::shared_ptr<UIAnchorLayout>;
using UIBoxLayoutPtr = std::shared_ptr<UIBoxLayout>;
using UIVerticalLayoutPtr = std::shared_ptr<UIVerticalLayout>;
using UIHorizontalLayoutPtr = std::shared_ptr<UIHorizontalLayout>;
using UIGridLayoutPtr = std::shared_ptr<UIGridLayout>;
using HtmlNodePtr = std::shared_ptr<HtmlNode>;

// Styles merged from one shared style and equal keys, keyed by both: widgets that merge alike read
// one record in place (UIWidget::mergeStyle). A table serves one batch of widgets.
using MergedStyles = std::unordered_map<std::string, std::pair<VOVANodePtr, VOVANodePtr>>;
