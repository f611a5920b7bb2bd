/*
 * Turns palette indexes into colours and keeps an outfit's four part colours in step with their
 * indexes. The setters call getColor only when an index changes, which works because the default
 * index 0 and the default white already agree. The other decorations are plain values that
 * resetClothes clears and the comparison includes.
 */
#include "world/outfit.h"

#include <cmath>

namespace {

constexpr int PaletteSize = 133;
constexpr int Hues = 19;
constexpr float RowSaturation[] = { 0.25f, 0.25f, 0.5f, 0.667f, 1.0f, 1.0f, 1.0f };
constexpr float RowValue[] = { 1.0f, 0.75f, 0.75f, 0.75f, 1.0f, 0.75f, 0.5f };

// Truncates to steps of 1/255 instead of rounding: 0.5 becomes 127/255.
float quantise(float channel) { return std::trunc(channel * 255.0f) / 255.0f; }

} // namespace

Color Outfit::getColor(int index)
{
    if (index < 0 || index >= PaletteSize)
        index = 0;

    // Index 85 is row 4, hue 9; with f = 0.5 and full saturation and value it comes out as cyan.
    const int hue = index % Hues;
    const int row = index / Hues;
    if (hue == 0) {
        // The greys darken with the whole index, not the row tables: index 0 gives 1.0, index 114
        // about 0.14.
        const float v = quantise(1.0f - static_cast<float>(index) / static_cast<float>(PaletteSize));
        return Color(v, v, v, 1.0f);
    }

    const float s = RowSaturation[row];
    const float v = RowValue[row];
    const float f = static_cast<float>(hue) / 18.0f;
    const float p = v * (1.0f - s);
    const float span = v - p;
    // The sector limits are compared in double precision, and that decides which side a boundary
    // hue falls on. Hue 15 as a float lies just below 5/6, so it takes the fifth branch, and index
    // 91 gets red 254/255 where the last branch would give 255/255. Changing the comparison type
    // changes colours.
    const double wide = static_cast<double>(f);

    // Single precision with fused multiply-adds, as the palette has always been computed.
    float r;
    float g;
    float b;
    if (wide < 1.0 / 6.0) {
        r = v;
        g = std::fma(span * 6.0f, f, p);
        b = p;
    } else if (wide < 1.0 / 3.0) {
        r = std::fma(-span, std::fma(6.0f, f, -1.0f), v);
        g = v;
        b = p;
    } else if (f < 0.5f) {
        r = p;
        g = v;
        b = std::fma(span, std::fma(6.0f, f, -2.0f), p);
    } else if (wide < 2.0 / 3.0) {
        r = p;
        g = std::fma(-span, std::fma(6.0f, f, -3.0f), v);
        b = v;
    } else if (wide < 5.0 / 6.0) {
        r = std::fma(span, std::fma(6.0f, f, -4.0f), p);
        g = p;
        b = v;
    } else {
        r = v;
        g = p;
        b = std::fma(-span, std::fma(6.0f, f, -5.0f), v);
    }
    return Color(quantise(r), quantise(g), quantise(b), 1.0f);
}

void Outfit::setHead(uint8_t head)
{
    if (m_head == head)
        return;
    m_head = head;
    m_headColor = getColor(head);
}

void Outfit::setBody(uint8_t body)
{
    if (m_body == body)
        return;
    m_body = body;
    m_bodyColor = getColor(body);
}

void Outfit::setLegs(uint8_t legs)
{
    if (m_legs == legs)
        return;
    m_legs = legs;
    m_legsColor = getColor(legs);
}

void Outfit::setFeet(uint8_t feet)
{
    if (m_feet == feet)
        return;
    m_feet = feet;
    m_feetColor = getColor(feet);
}

void Outfit::resetClothes()
{
    // Goes through the setters so that the resolved colours follow the indexes.
    setHead(0);
    setBody(0);
    setLegs(0);
    setFeet(0);
    m_mount = 0;
    m_familiar = 0;
    m_wings = 0;
    m_auras = 0;
    m_effects = 0;
    m_shader = "Outfit - Default";
}

bool Outfit::operator==(const Outfit& other) const
{
    // The resolved colours can be left out because they follow from the indexes compared here.
    return m_category == other.m_category && m_id == other.m_id && m_auxId == other.m_auxId && m_head == other.m_head &&
           m_body == other.m_body && m_legs == other.m_legs && m_feet == other.m_feet && m_addons == other.m_addons &&
           m_mount == other.m_mount && m_familiar == other.m_familiar && m_wings == other.m_wings && m_auras == other.m_auras &&
           m_effects == other.m_effects && m_shader == other.m_shader;
}
