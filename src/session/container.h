#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "script/luaobject.h"
#include "world/declarations.h"
#include "world/position.h"

class Container;
using ContainerPtr = std::shared_ptr<Container>;

// One container window the server opened: its items (only the page shown when paged), its
// size and page, and callbacks on its own script table for every change.
class Container : public LuaObject
{
public:
    Container(uint8_t id, uint8_t capacity, const std::string& name, const ItemPtr& containerItem, bool hasParent,
              bool unlocked, bool hasPages, uint16_t size, uint16_t firstIndex);

    ItemPtr getItem(int index) const;
    std::deque<ItemPtr> getItems() const { return m_items; }
    int getItemsCount() const { return static_cast<int>(m_items.size()); }
    Position getSlotPosition(int slot) const { return { 0xFFFF, m_id | 0x40, static_cast<uint8_t>(slot) }; }
    const std::string& getName() const { return m_name; }
    uint8_t getId() const { return m_id; }
    uint8_t getCapacity() const { return m_capacity; }
    const ItemPtr& getContainerItem() const { return m_containerItem; }
    bool hasParent() const { return m_hasParent; }
    bool isClosed() const { return m_closed; }
    bool isUnlocked() const { return m_unlocked; }
    bool hasPages() const { return m_hasPages; }
    uint16_t getSize() const { return static_cast<uint16_t>(std::clamp(m_size, 0, 0xFFFF)); }
    uint16_t getFirstIndex() const { return m_firstIndex; }

    // The first item of this id, sub-type (unless -1) and tier.
    ItemPtr findItemById(uint32_t itemId, int subType, uint8_t tier = 0) const;

    void onOpen(const ContainerPtr& previousContainer);
    void onClose();
    void onAddItems(const std::deque<ItemPtr>& items);
    void onAddItem(const ItemPtr& item, int slot);
    void onRemoveItem(int slot, const ItemPtr& lastItem);
    void onUpdateItem(int slot, const ItemPtr& item);
    void updateItemsPositions();

private:
    void changeSize(int delta);

    uint8_t m_id;
    uint8_t m_capacity;
    ItemPtr m_containerItem;
    std::string m_name;
    bool m_hasParent;
    bool m_closed{ false };
    bool m_unlocked;
    bool m_hasPages;
    // Exact, also below 0; getSize() reads it within 0 and 65535.
    int m_size;
    uint16_t m_firstIndex;
    std::deque<ItemPtr> m_items;
};
