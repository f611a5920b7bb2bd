/*
 * Sets up a widget's id, font and script origin, and registers it with the statistics for its
 * lifetime. It also passes layout, text, font and visibility changes on to the script handlers of
 * the same names.
 */
#include "widgets/uiwidget.h"

#include <atomic>
#include <string_view>

#include <fmt/format.h>

#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "runtime/stats.h"
#include "script/luainterface.h"
#include "widgets/uimanager.h"

namespace {

// Atomic, so concurrent constructions still draw different numbers.
std::atomic<uint32_t> s_widgetIdCounter{ 0 };

// Script locations of the shared library modules; a widget they create is attributed to the
// first script outside them.
bool isLibrarySource(std::string_view source)
{
    // Matches anywhere in the location, so a library name inside a longer path counts too.
    for (const std::string_view library : { "corelib", "gamelib", "game_bot/functions/ui", "[C]" }) {
        if (source.find(library) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

// Shared by the widgets that have not allocated the matching block, hence constant; writers go
// through the allocating accessors.
const UIWidget::Rare UIWidget::s_noRare{};
const UIWidget::TextState UIWidget::s_noTextState{};
const UIWidget::CssState UIWidget::s_noCssState{};

UIWidget::UIWidget()
{
    initBaseStyle();
    // Without a widget font the general default serves.
    m_font = g_fonts.getDefaultWidgetFont() ? g_fonts.getDefaultWidgetFont() : g_fonts.getDefaultFont();
    m_imageAnimatorTimer.restart();
    g_stats.addWidget(this);

    // Without a Lua state, or on a foreign thread, the stack is not read and the source stays
    // empty.
    if (!g_lua.L || g_lua.isForeignThread())
        return;
    // Level 0 is the bound create, unless a native factory stands in for it.
    const int scriptLevel = s_nativeCreations > 0 ? 1 : 2;
    m_source = g_lua.getSource(scriptLevel);
    // Climbs at most five levels further, 3 to 7 when starting from 2, and stops at the first
    // source outside the libraries.
    for (int level = scriptLevel + 1; isLibrarySource(m_source) && level <= scriptLevel + 5; ++level) {
        std::string candidate = g_lua.getSource(level);
        // A candidate this short, "[C]" included, ends the climb and keeps the previous source.
        if (candidate.size() <= 3)
            break;
        m_source = std::move(candidate);
    }
}

// Must pair with the constructor's registration, which handed over a raw pointer.
UIWidget::~UIWidget() { g_stats.removeWidget(this); }

void UIWidget::initBaseStyle() { m_id = fmt::format("widget{}", ++s_widgetIdCounter); }

std::vector<StatsWidget*> UIWidget::statsChildren() const
{
    std::vector<StatsWidget*> children;
    children.reserve(m_children.size());
    // The pointers own nothing and hold only while the children live.
    for (const auto& child : m_children)
        children.push_back(child.get());
    return children;
}

void UIWidget::repaint()
{
    if (auto* pool = g_drawPool.get(DrawPoolType::FOREGROUND)) {
        pool->repaint();
        pool->getRefreshTimer().restart(1000);
    }
}

void UIWidget::onLayoutUpdate() { callLuaField("onLayoutUpdate"); }

void UIWidget::onTextChange(std::string_view text, std::string_view oldText) { callLuaField("onTextChange", text, oldText); }

void UIWidget::onFontChange(std::string_view font) { callLuaField("onFontChange", font); }

void UIWidget::onVisibilityChange(bool visible)
{
    // Runs before the script call, so the handler sees the rectangle already bound.
    if (!isAnchored())
        bindRectToParent();
    callLuaField("onVisibilityChange", visible);
}
