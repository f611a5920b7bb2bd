// Style application: expression keys, the key families, state blocks and the property flags.
#include "widgets/uiwidget.h"

#include <algorithm>

#include <fmt/format.h>

#include "markup/vovanode.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/translator.h"
#include "widgets/uimanager.h"

void UIWidget::setStyle(std::string_view styleName)
{
    VOVANodePtr style = g_ui.getStyle(styleName);
    if (!style) {
        g_logger.traceError("unable to retrieve style '{}': not a defined style", styleName);
        return;
    }
    style = style->clone();
    applyStyle(style);
    m_style = style;
    m_flags &= ~PropSharedStyle;
    updateStyle();
}

void UIWidget::setStyleFromNode(const VOVANodePtr& styleNode)
{
    applyStyle(styleNode);
    m_style = styleNode;
    m_flags &= ~PropSharedStyle;
    updateStyle();
}

void UIWidget::setSharedStyle(const VOVANodePtr& style)
{
    applyStyle(style);
    m_style = style;
    m_flags |= PropSharedStyle;
    updateStyle();
}

const VOVANodePtr& UIWidget::ownStyle()
{
    if (hasProp(PropSharedStyle)) {
        // The copy a widget made of its style at creation: the style's keys under its own name,
        // without the registered style's source.
        m_style = m_style->clone();
        m_style->setSource({});
        m_flags &= ~PropSharedStyle;
    }
    return m_style;
}

namespace {

void appendField(std::string& out, std::string_view text)
{
    const auto size = static_cast<uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof(size));
    out.append(text);
}

// Keys are compared as text: past this length a widget merges into its own copy, which shares the
// values' text, rather than copy the values into a key.
constexpr size_t kMaxMergeKey = 1024;

// Everything of the node's keys that a merge copies, each text length-prefixed; false when that
// would pass kMaxMergeKey.
bool appendKeys(std::string& out, const VOVANode& node)
{
    appendField(out, {});
    for (const auto& child : node.rawChildren()) {
        if (out.size() + child->tag().size() + child->rawValue().size() > kMaxMergeKey)
            return false;
        appendField(out, child->tag());
        out += static_cast<char>((child->isUnique() ? 1 : 0) | (child->isNull() ? 2 : 0));
        appendField(out, child->rawValue());
        appendField(out, child->source());
        if (!appendKeys(out, *child))
            return false;
    }
    out += '\0';
    return true;
}

} // namespace

void UIWidget::mergeStyleInto(const VOVANodePtr& styleNode, MergedStyles* shareWith)
{
    // Without a style there is nothing to merge into: the node becomes the style.
    if (!m_style) {
        setStyleFromNode(styleNode);
        return;
    }
    applyStyle(styleNode);
    // A node without keys changes nothing: a shared style stays shared.
    if (hasProp(PropSharedStyle) && styleNode->rawChildren().empty()) {
        updateStyle();
        return;
    }
    // The keys as applied: expression keys hold their results by now.
    std::string key;
    if (shareWith && hasProp(PropSharedStyle)) {
        const VOVANode* const base = m_style.get();
        key.assign(reinterpret_cast<const char*>(&base), sizeof(base));
        if (!appendKeys(key, *styleNode))
            shareWith = nullptr;
    }
    if (shareWith && hasProp(PropSharedStyle)) {
        auto& [held, merged] = (*shareWith)[key];
        if (!merged) {
            // The table holds the base too, so that its address names no other style meanwhile.
            held = m_style;
            merged = m_style->clone();
            merged->merge(styleNode);
            merged->setTag(m_style->tag());
            merged->setSource({});
        }
        m_style = merged;
        updateStyle();
        return;
    }
    ownStyle();
    const std::string tag = m_style->tag();
    const std::string source = m_style->source();
    m_style->merge(styleNode);
    m_style->setTag(tag);
    m_style->setSource(source);
    updateStyle();
}

void UIWidget::applyStyle(const VOVANodePtr& styleNode)
{
    if (isDestroyed() || !styleNode || !styleNode->hasChildren())
        return;

    m_flags |= PropLoadingStyle;
    try {
        // Expression keys are replaced by their results in the node itself, so they run once per node.
        const bool hasExpressions = std::any_of(styleNode->rawChildren().begin(), styleNode->rawChildren().end(),
                                                [](const VOVANodePtr& node) { return !node->tag().empty() && node->tag().front() == '!'; });
        for (const auto& node : hasExpressions ? styleNode->children() : VOVANodeVector{}) {
            const std::string& tag = node->tag();
            if (tag.empty() || tag.front() != '!')
                continue;
            const std::string chunkName = fmt::format("@{}: [{}]", node->source(), tag);
            g_lua.evaluateExpression(fmt::format("tostring({})", node->value<std::string>()), chunkName);
            std::string result = g_lua.popString();
            node->setTag(tag.substr(1));
            node->setRawValue(std::move(result));
        }

        onStyleApply(styleNode->tag(), styleNode);
        callLuaField("onStyleApply", styleNode->tag(), styleNode);

        if (hasProp(PropFirstOnStyle) && m_parent && isExplicitlyEnabled() && isExplicitlyVisible() && isFocusable()) {
            const auto policy = m_parent->getAutoFocusPolicy();
            if ((policy == Fw::AutoFocusFirst && !m_parent->getFocusedChild()) || policy == Fw::AutoFocusLast)
                focus();
        }
        m_flags &= ~PropFirstOnStyle;
    } catch (const stdext::exception& e) {
        g_logger.traceError("failed to apply style to widget '{}': {}", m_id, e.what());
    }
    m_flags &= ~PropLoadingStyle;
}

void UIWidget::updateStyle()
{
    if (isDestroyed())
        return;

    // A state change while a node is applied waits for the end of the poll, once.
    if (hasProp(PropLoadingStyle) && !hasProp(PropUpdateStyleScheduled)) {
        m_flags |= PropUpdateStyleScheduled;
        defer(Deferred::StyleUpdate);
        return;
    }
    if (!m_style)
        return;

    // Built only when a key goes back to its base value or a block applies: an empty state
    // style applies nothing.
    VOVANodePtr newStateStyle;
    // Keys the previous state blocks set go back to their base values.
    if (m_stateStyle) {
        for (const auto& key : m_stateStyle->rawChildren()) {
            if (key->isNull())
                continue;
            if (const auto base = m_style->get(key->tag())) {
                if (!newStateStyle)
                    newStateStyle = VOVANode::create();
                newStateStyle->addChild(base->clone());
            }
        }
    }

    // Nothing below reaches a script, so the style's list is walked in place.
    for (const auto& block : m_style->rawChildren()) {
        const std::string& tag = block->tag();
        if (tag.empty() || tag.front() != '$' || block->isNull())
            continue;
        bool matches = true;
        for (const auto& term : stdext::split(std::string_view(tag).substr(1), " ")) {
            const bool negated = term.front() == '!';
            const Fw::WidgetState state = Fw::translateState(negated ? term.substr(1) : term);
            if (hasState(state) == negated) {
                matches = false;
                break;
            }
        }
        if (matches) {
            if (!newStateStyle)
                newStateStyle = VOVANode::create();
            newStateStyle->merge(block);
        }
    }
    if (!newStateStyle) {
        m_stateStyle = nullptr;
        return;
    }
    newStateStyle->setTag({});

    applyStyle(newStateStyle);
    m_stateStyle = newStateStyle;
}

void UIWidget::onStyleApply(std::string_view, const VOVANodePtr& styleNode)
{
    if (isDestroyed())
        return;
    if (const auto idNode = styleNode->get("id"))
        setId(idNode->value<std::string>());
    parseBaseStyle(styleNode);
    parseImageStyle(styleNode);
    parseTextStyle(styleNode);
    parseCustomStyle(styleNode);
    repaint();
}

std::string UIWidget::getStyleName() const { return m_style ? m_style->tag() : std::string(); }

void UIWidget::setProp(FlagProp prop, bool value, bool notify)
{
    const bool current = hasProp(prop);
    if (notify && current != value)
        callLuaField("onPropertyChange", static_cast<uint64_t>(prop), value, current);
    if (value)
        m_flags |= prop;
    else
        m_flags &= ~prop;
    if (current != value && (prop & (PropVisible | PropClipping)))
        invalidateHitBounds();
}
