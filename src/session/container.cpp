#include "session/container.h"

#include <algorithm>

#include "runtime/logger.h"
#include "world/item.h"

Container::Container(uint8_t id, uint8_t capacity, const std::string& name, const ItemPtr& containerItem, bool hasParent,
                     bool unlocked, bool hasPages, uint16_t size, uint16_t firstIndex) :
    m_id(id),
    m_capacity(capacity),
    m_containerItem(containerItem),
    m_name(name),
    m_hasParent(hasParent),
    m_unlocked(unlocked),
    m_hasPages(hasPages),
    m_size(size),
    m_firstIndex(firstIndex)
{
}

ItemPtr Container::getItem(int index) const
{
    if (index < 0 || index >= getItemsCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)];
}

ItemPtr Container::findItemById(uint32_t itemId, int subType, uint8_t tier) const
{
    for (const auto& item : m_items) {
        if (item->getId() == itemId && (subType == -1 || item->getSubType() == subType) && item->getTier() == tier)
            return item;
    }
    return nullptr;
}

void Container::onOpen(const ContainerPtr& previousContainer) { callLuaField("onOpen", previousContainer); }

void Container::onClose()
{
    m_closed = true;
    callLuaField("onClose");
}

void Container::onAddItems(const std::deque<ItemPtr>& items)
{
    m_items.insert(m_items.end(), items.begin(), items.end());
    updateItemsPositions();
}

// An unpaged size counts adds and removes since the container opened: a removal of an item it
// opened with would wrap the 16-bit count to 65535 items, so while removals outnumber adds it reads
// 0. The count itself stays exact, so that the push-out of a full page and its undo cancel out.
void Container::changeSize(int delta) { m_size += delta; }

void Container::onAddItem(const ItemPtr& item, int slot)
{
    const int rel = slot - m_firstIndex;
    // A paged index at or past the capacity lies on a later page; only the size grows.
    if (m_hasPages && rel >= m_capacity) {
        changeSize(1);
        callLuaField("onSizeChange", getSize());
        return;
    }
    // After the push-out of a full page the item must land inside the list.
    const bool full = getItemsCount() >= m_capacity;
    const int room = full ? m_capacity - 1 : getItemsCount();
    if (rel < 0 || rel > room) {
        g_logger.traceError("slot not found");
        return;
    }
    if (full) {
        onRemoveItem(m_firstIndex + m_capacity - 1, nullptr);
        changeSize(1);
    }
    const int at = rel;
    m_items.insert(m_items.begin() + at, item);
    changeSize(1);
    updateItemsPositions();
    callLuaField("onSizeChange", getSize());
    callLuaField("onAddItem", at, item);
}

void Container::onRemoveItem(int slot, const ItemPtr& lastItem)
{
    const int rel = slot - m_firstIndex;
    if (m_hasPages && rel >= getItemsCount()) {
        changeSize(-1);
        callLuaField("onSizeChange", getSize());
        return;
    }
    if (rel < 0 || rel >= getItemsCount()) {
        g_logger.traceError("slot not found");
        return;
    }
    const ItemPtr removed = m_items[static_cast<size_t>(rel)];
    m_items.erase(m_items.begin() + rel);
    if (lastItem) {
        // The item sliding in from the next page goes to the page's end.
        onAddItem(lastItem, m_firstIndex + std::min<int>(m_capacity - 1, getItemsCount()));
        changeSize(-1);
    }
    changeSize(-1);
    updateItemsPositions();
    callLuaField("onSizeChange", getSize());
    callLuaField("onRemoveItem", rel, removed);
}

void Container::onUpdateItem(int slot, const ItemPtr& item)
{
    const int rel = slot - m_firstIndex;
    if (rel < 0 || rel >= getItemsCount()) {
        g_logger.traceError("slot not found");
        return;
    }
    const ItemPtr old = m_items[static_cast<size_t>(rel)];
    m_items[static_cast<size_t>(rel)] = item;
    item->setPosition(getSlotPosition(rel), 0);
    callLuaField("onUpdateItem", rel, item, old);
}

void Container::updateItemsPositions()
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setPosition(getSlotPosition(static_cast<int>(i)), 0);
}
