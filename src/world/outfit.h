#pragma once

#include <cstdint>
#include <string>

#include "assets/declarations.h"
#include "runtime/color.h"

// What a creature looks like: the appearance that draws it, the four colourable parts with
// their palette indexes and resolved colours, addons, mount and decorations. A plain value.
class Outfit
{
public:
    // The colour of a palette index: 7 rows of 19 (a grey, then 18 hues), pale to dark.
    // Indexes above 132, and negative ones, give the colour of 0 (white).
    static Color getColor(int index);

    ThingCategory getCategory() const { return m_category; }
    bool isTemp() const { return m_temp; }
    uint16_t getId() const { return m_id; }
    uint16_t getAuxId() const { return m_auxId; }
    uint16_t getMount() const { return m_mount; }
    uint16_t getFamiliar() const { return m_familiar; }
    uint16_t getWings() const { return m_wings; }
    uint16_t getAuras() const { return m_auras; }
    uint16_t getEffects() const { return m_effects; }
    const std::string& getShader() const { return m_shader; }
    uint8_t getHead() const { return m_head; }
    uint8_t getBody() const { return m_body; }
    uint8_t getLegs() const { return m_legs; }
    uint8_t getFeet() const { return m_feet; }
    uint8_t getAddons() const { return m_addons; }
    const Color& getHeadColor() const { return m_headColor; }
    const Color& getBodyColor() const { return m_bodyColor; }
    const Color& getLegsColor() const { return m_legsColor; }
    const Color& getFeetColor() const { return m_feetColor; }

    void setCategory(ThingCategory category) { m_category = category; }
    void setTemp(bool temp) { m_temp = temp; }
    void setId(uint16_t id) { m_id = id; }
    void setAuxId(uint16_t id) { m_auxId = id; }
    void setMount(uint16_t mount) { m_mount = mount; }
    void setFamiliar(uint16_t familiar) { m_familiar = familiar; }
    void setWings(uint16_t wings) { m_wings = wings; }
    void setAuras(uint16_t auras) { m_auras = auras; }
    void setEffects(uint16_t effects) { m_effects = effects; }
    void setShader(std::string shader) { m_shader = std::move(shader); }
    void setAddons(uint8_t addons) { m_addons = addons; }
    // Each stores the index and its colour when the index changes.
    void setHead(uint8_t head);
    void setBody(uint8_t body);
    void setLegs(uint8_t legs);
    void setFeet(uint8_t feet);

    // Clothes to white, decorations off, shader "Outfit - Default"; addons stay.
    void resetClothes();

    // Compares everything but the temp flag and the resolved colours.
    bool operator==(const Outfit& other) const;
    bool operator!=(const Outfit& other) const { return !(*this == other); }

private:
    ThingCategory m_category{ ThingInvalidCategory };
    bool m_temp{ false };
    uint16_t m_id{ 0 };
    uint16_t m_auxId{ 0 };
    uint16_t m_mount{ 0 };
    uint16_t m_familiar{ 0 };
    uint16_t m_wings{ 0 };
    uint16_t m_auras{ 0 };
    uint16_t m_effects{ 0 };
    std::string m_shader;
    uint8_t m_head{ 0 };
    uint8_t m_body{ 0 };
    uint8_t m_legs{ 0 };
    uint8_t m_feet{ 0 };
    uint8_t m_addons{ 0 };
    Color m_headColor{ Color::white };
    Color m_bodyColor{ Color::white };
    Color m_legsColor{ Color::white };
    Color m_feetColor{ Color::white };
};

// Script tables with the keys "type", "auxType", "head" ... (scriptapi/gamerecords.cpp).
int push_luavalue(const Outfit& outfit);
bool luavalue_cast(int index, Outfit& outfit);
