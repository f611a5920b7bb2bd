#pragma once

#include <cstdint>
#include <string>

#include "widgets/uiwidget.h"
#include "world/declarations.h"

// Shows one item scaled into the widget through a frame buffer, with its count, remaining
// duration and charges written over it.
class UIItem : public UIWidget
{
public:
    UIItem();

    void drawSelf(DrawPoolType drawPane) override;
    void setShader(std::string_view name) override;
    bool hasShader() const override;

    void setItemId(int id);
    void setItemCount(int count);
    void setItemSubType(int subType) { setItemCount(subType); }
    void setItem(const ItemPtr& item);
    void clearItem() { setItemId(0); }
    void setItemVisible(bool visible) { m_itemVisible = visible; }
    void setVirtual(bool isVirtual) { m_virtual = isVirtual; }
    void setShowCount(bool show) { m_showCount = show; }
    void setDisplayCount(int count) { m_displayCount = count; }
    void setShowDuration(bool show);
    void setShowCharges(bool show);
    void setFlipDirection(uint8_t direction);

    int getItemId() const;
    int getItemCount() const;
    int getItemSubType() const;
    int getItemCountOrSubType() const;
    const ItemPtr& getItem() const { return m_item; }
    bool isItemVisible() const { return m_itemVisible; }
    bool isVirtual() const { return m_virtual; }
    uint8_t getFlipDirection() const { return m_flipDirection; }

    // "999", "1,005", "10K".
    static std::string formatCount(uint32_t count);
    // "59s", "1m00", "2h02m".
    static std::string formatDuration(uint32_t seconds);

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    std::string m_shaderName;
    ItemPtr m_item;
    int m_itemId{ 0 };
    // The item id was asked for with setItemId: every draw that finds the item at another id sets it again
    // (an id whose appearance type is not loaded yet leaves the item at id 0 until it is; an id set on the
    // item since is set back). An item taken with setItem is the caller's: a draw keeps the id the caller
    // gives it, though it still gives it the widget's colour.
    bool m_reapplyItemId{ false };
    bool m_virtual{ false };
    bool m_itemVisible{ true };
    bool m_showCount{ true };
    bool m_showDuration{ false };
    bool m_showCharges{ false };
    int m_displayCount{ 0 };
    uint8_t m_flipDirection{ 0 };
};
