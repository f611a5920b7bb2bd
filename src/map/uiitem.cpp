/*
 * Draws an item into a widget through a square frame buffer and writes count, duration and charges
 * over it. The item comes either from an id, in which case the widget makes or changes the object
 * and keeps forcing that id, or from a caller who hands over an object. Both ways reset the
 * display count and call the Lua field onItemChange. Style tags go through the same setters as
 * calls from code.
 */
#include "map/uiitem.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "markup/vovaexception.h"
#include "markup/vovanode.h"
#include "render/bitmapfont.h"
#include "render/drawpoolmanager.h"
#include "session/gameconfig.h"
#include "world/item.h"

namespace {

const Color CountColor(191, 191, 191, 255);

// A style value that is an unsigned 8-bit number; anything else is refused, as a value that cannot be read is.
uint8_t unsigned8(const VOVANodePtr& node)
{
    const std::string& text = node->rawValue();
    uint8_t value = 0;
    // from_chars takes no sign and no leading space for an unsigned type and reports "256" as out
    // of range. Comparing the end pointer also refuses trailing characters, as in "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw VOVAException(
            node, fmt::format("failed to cast node value '{}' to type '{}'", text, stdext::demangle_type<uint8_t>()));
    return value;
}

} // namespace

UIItem::UIItem() { setDraggable(true); }

std::string UIItem::formatCount(uint32_t count)
{
    if (count < 1000)
        return std::to_string(count);
    if (count < 10000)
        return fmt::format("{},{:03d}", count / 1000, count % 1000);
    // The remainder is cut, so 10999 still shows "10K".
    return fmt::format("{}K", count / 1000);
}

std::string UIItem::formatDuration(uint32_t seconds)
{
    if (seconds < 60)
        return fmt::format("{}s", seconds);
    if (seconds < 3600)
        return fmt::format("{}m{:02}", seconds / 60, seconds % 60);
    // For 7325 seconds the hours are 2 and the remaining 125 seconds give 2 minutes, so the text
    // is "2h02m"; the last 5 seconds are dropped.
    return fmt::format("{}h{:02}m", seconds / 3600, (seconds % 3600) / 60);
}

void UIItem::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;

    if (getBackgroundColor().aF() > 0.003f)
        drawBackground(getRect());
    drawImage(getRect());

    if (m_itemVisible && m_item) {
        if (m_reapplyItemId && static_cast<int>(m_item->getId()) != m_itemId)
            m_item->setId(static_cast<uint32_t>(m_itemId));

        const int s = g_gameConfig.getSpriteSize();
        m_item->calculateAnimationPhase();
        // The buffer is at least one sprite wide. A larger item moves the drawing origin right and
        // down by the difference, so that its whole extent fits.
        const int exact = std::max(m_item->getExactSize(), s);
        pool->bindFrameBuffer(Size(exact, exact));
        if (m_item->getColor().rgba() != getColor().rgba())
            m_item->setColor(getColor());
        m_item->draw(Point(exact - s, exact - s) + m_item->getDisplacement(), true, nullptr);
        pool->releaseFrameBuffer(getPaddingRect(), m_flipDirection);

        // The font from the game configuration goes before the widget's own; with neither, the
        // item is drawn without any text.
        const BitmapFontPtr& font = g_gameConfig.getItemCountFont() ? g_gameConfig.getItemCountFont() : getBitmapFont();
        if (font) {
            // A display count of 1 or more replaces the item's own count and is shown even when it
            // is 1. Without it only stackable items have a count, and a stack of 1 shows no
            // number.
            const int count = m_displayCount >= 1 ? m_displayCount : (m_item->isStackable() ? m_item->getCountOrSubType() : 0);
            if (m_showCount && (count > 1 || (m_displayCount >= 1 && count > 0)))
                font->drawText(formatCount(static_cast<uint32_t>(count)), getRect(), CountColor, Fw::AlignBottomRight);
            if (m_showDuration) {
                if (const uint32_t seconds = m_item->getDurationTime(); seconds != 0)
                    font->drawText(formatDuration(seconds), getRect(), Color::white, Fw::AlignBottomLeft);
            }
            if (m_showCharges && m_item->getCharges() != 0)
                font->drawText(std::to_string(m_item->getCharges()), getRect().translated(2, 2), Color::white, Fw::AlignTopLeft);
        }
    }

    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UIItem::setShader(std::string_view name)
{
    m_shaderName = name;
    if (m_item)
        m_item->setShader(name);
}

bool UIItem::hasShader() const { return m_item && m_item->getShader() != nullptr; }

void UIItem::setItemId(int id)
{
    m_itemId = id;
    m_displayCount = 0;
    m_reapplyItemId = true;
    if (id == 0) {
        m_item = nullptr;
    } else if (m_item) {
        // The present object is changed in place, even if it came from setItem, so its owner sees
        // the new id as well.
        m_item->setId(static_cast<uint32_t>(id));
    } else {
        m_item = Item::create(static_cast<uint16_t>(id));
    }
    if (m_item)
        m_item->setShader(m_shaderName);
    callLuaField("onItemChange");
}

void UIItem::setItemCount(int count)
{
    // Without an item the count is not remembered, yet onItemChange is still called.
    if (m_item) {
        m_item->setCountOrSubType(count);
        m_item->updatePatterns();
    }
    callLuaField("onItemChange");
}

void UIItem::setItem(const ItemPtr& item)
{
    // The given object keeps its own shader; the stored name reaches it with the next setShader or
    // setItemId.
    m_item = item;
    m_displayCount = 0;
    m_reapplyItemId = false;
    // Only no object keeps the old id: an item of id 0 is an object too.
    if (item)
        m_itemId = static_cast<int>(item->getId());
    callLuaField("onItemChange");
}

void UIItem::setShowDuration(bool show)
{
    m_showDuration = show;
    repaint();
}

void UIItem::setShowCharges(bool show)
{
    m_showCharges = show;
    repaint();
}

void UIItem::setFlipDirection(uint8_t direction)
{
    m_flipDirection = direction;
    repaint();
}

// Reads the id from the object, so it can differ from the id last asked for until a draw has
// applied that one.
int UIItem::getItemId() const { return m_item ? static_cast<int>(m_item->getId()) : 0; }

int UIItem::getItemCount() const
{
    if (!m_item)
        return 0;
    return m_item->isStackable() ? m_item->getCountOrSubType() : 1;
}

int UIItem::getItemSubType() const { return m_item ? m_item->getSubType() : 0; }

int UIItem::getItemCountOrSubType() const { return m_item ? m_item->getCountOrSubType() : 0; }

void UIItem::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    // Tags take effect in the order they are written. An item-count placed before the item-id
    // finds no item to change and is lost.
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "item-id")
            setItemId(node->value<int>());
        else if (tag == "item-count")
            setItemCount(node->value<int>());
        else if (tag == "item-visible")
            setItemVisible(node->value<bool>());
        else if (tag == "virtual")
            setVirtual(node->value<bool>());
        else if (tag == "always-show-count")
            setShowCount(node->value<bool>());
        else if (tag == "flip-direction")
            setFlipDirection(unsigned8(node));
    }
    UIWidget::onStyleApply(styleName, styleNode);
}
