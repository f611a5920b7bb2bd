#pragma once

#include <cstdint>
#include <string>

#include "runtime/color.h"
#include "world/thing.h"

// A thing of the item category: grounds, borders, walls, containers, stackables, fluids,
// corpses, equipment. Chooses its sprite pattern from its count, fluid, hook or position,
// and keeps a count or sub-type, tier, charges, a decaying duration, a tooltip and a colour.
class Item : public Thing
{
public:
    // Patterns are not chosen: callers set the count and call updatePatterns.
    static ItemPtr create(uint16_t id);

    // Every field of this one, lists of its own holding the same attachments, no script fields.
    ItemPtr clone() const;

    // Ids outside the item list become 0; patterns stay.
    void setId(uint32_t id) override;
    void setPosition(const Position& position, uint8_t stackPos = 0) override { Thing::setPosition(position, stackPos); }
    bool isItem() const override { return true; }
    void onPositionChange(const Position&, const Position&) override { updatePatterns(); }
    ThingType* getThingType() const override;
    void draw(const Point& dest, bool drawThings = true, LightView* lightView = nullptr) override;
    void drawLight(const Point& dest, LightView* lightView) override;
    // The item's own patterns and current phase; the pattern and phase arguments are ignored.
    int getExactSize(int layer = 0, int xPattern = 0, int yPattern = 0, int zPattern = 0, int animationPhase = 0) override;

    void setCount(int count);
    // The count of a stackable, 1 for anything else.
    int getCount() const;
    int getCountOrSubType() const { return m_countOrSubType; }
    void setCountOrSubType(int value) { m_countOrSubType = static_cast<uint16_t>(value); }
    // The fluid of a splash or fluid container; else 1 before client version 863, 0 from it.
    int getSubType() const;

    void setTier(uint8_t tier) { m_tier = tier; }
    uint8_t getTier() const { return m_tier; }
    void setCharges(uint32_t charges) { m_charges = charges; }
    uint32_t getCharges() const { return m_charges; }
    void setTooltip(const std::string& tooltip) { m_tooltip = tooltip; }
    const std::string& getTooltip() const { return m_tooltip; }
    void setColor(const Color& color);
    const Color& getColor() const { return m_color; }

    void setDurationTime(uint32_t seconds);
    void setDecaying(bool decaying);
    bool isDecaying() const { return m_decaying; }
    // Remaining seconds, counting down while decaying.
    uint32_t getDurationTime() const;

    void updatePatterns();
    int calculateAnimationPhase();

private:
    uint16_t m_countOrSubType{ 0 };
    uint32_t m_durationTime{ 0 };
    int64_t m_durationEnd{ 0 };
    bool m_decaying{ false };
    uint32_t m_charges{ 0 };
    uint8_t m_tier{ 0 };
    Color m_color{ Color::white };
    std::string m_tooltip;
};
