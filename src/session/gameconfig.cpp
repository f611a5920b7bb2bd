/*
 * Reads the setup document into one global settings object and later turns its font names into
 * loaded fonts. init walks the top-level blocks, and loadGameNode hands nested blocks to their own
 * loaders; a tag that is absent or unknown leaves the fields as they were. Non-empty font settings
 * from g_configs are laid over the setup's names at the end of init. loadFonts has to come after
 * that, because it takes the names stored there, imports those written as descriptors and keeps
 * shared pointers to the fonts it finds. The name getters prefer those pointers, and terminate
 * drops them.
 */
#include "session/gameconfig.h"

#include <cstdlib>
#include <vector>

#include "markup/vovadocument.h"
#include "render/bitmapfont.h"
#include "render/fontmanager.h"
#include "resources/resourcemanager.h"
#include "runtime/color.h"
#include "runtime/configmanager.h"
#include "runtime/logger.h"

GameConfig g_gameConfig;

namespace {

constexpr const char* SetupFile = "/data/setup";

// Reads the node as int and then narrows, so a value outside the range of T wraps: 300 read as
// uint8_t becomes 44, and 70000 read as uint16_t becomes 4464.
template<typename T> T readInteger(const VOVANodePtr& node) { return static_cast<T>(node->value<int>()); }

// "file|size[|stroke[|colour]]" imports a TrueType font and answers its registered name;
// anything else, or a descriptor that cannot be imported, stays as it is.
std::string resolveFontDescriptor(const std::string& descriptor)
{
    if (descriptor.find('|') == std::string::npos)
        return descriptor;

    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at the bars: "a.ttf|12|2" gives "a.ttf", "12" and "2". A bar at the very end adds no
    // empty part, since start then equals the size and the loop stops. So "a.ttf|" yields one part
    // and is returned unchanged below, whereas "a.ttf||" yields an empty size that toInt refuses.
    while (start < descriptor.size()) {
        const size_t bar = descriptor.find('|', start);
        const size_t end = bar == std::string::npos ? descriptor.size() : bar;
        parts.push_back(descriptor.substr(start, end - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    if (parts.size() < 2)
        return descriptor;

    // Succeeds when strtol consumes the text to its end, so "12" passes while "12px" and an empty
    // text fail. On failure the output keeps what it held.
    const auto toInt = [](const std::string& text, int& value) {
        char* end = nullptr;
        const long parsed = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || end == text.c_str() || *end != '\0')
            return false;
        value = static_cast<int>(parsed);
        return true;
    };

    int size = 0;
    if (!toInt(parts[1], size)) {
        g_logger.debug("Invalid TTF size in font descriptor: {}", descriptor);
        return descriptor;
    }
    if (size < 1) {
        g_logger.debug("TTF size must be > 0 in font descriptor: {}", descriptor);
        return descriptor;
    }

    int stroke = 0;
    // Unlike a bad size, a bad stroke does not stop the import, which goes on with 0. The reset
    // matters for a negative number, because toInt has already written it to stroke.
    if (parts.size() > 2 && (!toInt(parts[2], stroke) || stroke < 0))
        stroke = 0;

    Color strokeColor = Color::black;
    // An exception from the Color constructor costs just the colour: the import continues with
    // black. Parts after the fourth are ignored.
    if (parts.size() > 3) {
        try {
            strokeColor = Color(parts[3]);
        } catch (const std::exception&) {
            g_logger.debug("Invalid stroke color in font descriptor: {}", descriptor);
            strokeColor = Color::black;
        }
    }

    std::string name = g_fonts.importTTF(parts[0], size, stroke, strokeColor);
    // An empty name means the import failed. The descriptor then goes back whole, so findFont
    // looks it up as a name and can quote it in its warning.
    return name.empty() ? descriptor : name;
}

// Prefers the name of the font really in use, which can differ from the configured one when
// findFont supplied the default.
std::string loadedName(const std::shared_ptr<BitmapFont>& font, const std::string& configured)
{
    return font ? font->getName() : configured;
}

// The registered font of that name; a missing one is reported with the setup key that names it
// and replaced by the default font (none when no font was imported at all).
std::shared_ptr<BitmapFont> findFont(const std::string& name, std::string_view key, std::string_view use)
{
    if (g_fonts.fontExists(name))
        return g_fonts.getFont(name);
    const auto& fallback = g_fonts.getDefaultFont();
    if (fallback)
        g_logger.warning("The font '{}' that the setup names for {} (font {}) is not loaded: {} use the font '{}'", name, use, key,
                         use, fallback->getName());
    else
        g_logger.warning("The font '{}' that the setup names for {} (font {}) is not loaded, and there is no other: {} are not drawn",
                         name, use, key, use);
    // Null is a valid result: loadFonts tests the widget font before passing it on, and loadedName
    // answers the configured text instead.
    return fallback;
}

} // namespace

void GameConfig::init()
{
    // An exception ends the reading but not init. Values stored before it stay, and later nodes
    // are not read: a sprite-size of 0 in "game" also skips a "font" block further down.
    try {
        const auto doc = VOVADocument::parse(g_resources.guessFilePath(SetupFile, "vova"));
        for (const auto& node : doc->children()) {
            if (node->tag() == "game")
                loadGameNode(node);
            else if (node->tag() == "font")
                loadFontNode(node);
        }
    } catch (const std::exception& e) {
        g_logger.error("Failed to read config qvml '{}': {}'", SetupFile, e.what());
    }

    // Applied outside the try block, so these settings count even when the setup cannot be read.
    // An empty value means not set and keeps the name from the setup.
    const auto override = [](std::string& name, const std::string& value) {
        if (!value.empty())
            name = value;
    };
    override(m_widgetTextFontName, g_configs.getWidgetFont());
    override(m_staticTextFontName, g_configs.getStaticTextFont());
    override(m_animatedTextFontName, g_configs.getAnimatedTextFont());
    override(m_creatureTextFontName, g_configs.getCreatureTextFont());
    override(m_itemCountFontName, g_configs.getItemCountFont());
}

void GameConfig::terminate()
{
    // The object is global, so without these resets its share in the fonts would last until static
    // destruction. The names stay, and the getters answer them from here on.
    m_creatureNameFont.reset();
    m_animatedTextFont.reset();
    m_staticTextFont.reset();
    m_widgetTextFont.reset();
    m_itemCountFont.reset();
}

// Children are handled in document order, so a repeated plain tag overwrites the earlier value,
// and a second block such as "map" changes just the fields it names.
void GameConfig::loadGameNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "sprite-size") {
            // The zero test follows the narrowing, so 256, which wraps to 0, is refused too.
            // Throwing before the assignment leaves the previous size in place.
            const auto size = readInteger<uint8_t>(child);
            // Every pixel computation divides by the sprite size.
            if (size == 0)
                throw stdext::exception("sprite-size must be at least 1, keeping {}", m_spriteSize);
            m_spriteSize = size;
        } else if (tag == "typing-icon")
            m_typingIcon = child->value<std::string>();
        else if (tag == "draw-typing")
            m_drawTyping = child->value<bool>();
        else if (tag == "map")
            loadMapNode(child);
        else if (tag == "tile")
            loadTileNode(child);
        else if (tag == "creature")
            loadCreatureNode(child);
        else if (tag == "player")
            loadPlayerNode(child);
        else if (tag == "render")
            loadRenderNode(child);
    }
}

// Stores the text as written, whether a plain name or a descriptor with bars; nothing is imported
// until loadFonts runs.
void GameConfig::loadFontNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "widget")
            m_widgetTextFontName = child->value<std::string>();
        else if (tag == "static-text")
            m_staticTextFontName = child->value<std::string>();
        else if (tag == "animated-text")
            m_animatedTextFontName = child->value<std::string>();
        else if (tag == "creature-text")
            m_creatureTextFontName = child->value<std::string>();
        else if (tag == "item-count")
            m_itemCountFontName = child->value<std::string>();
    }
}

// The floor values are narrowed to 8 bits, so they keep their value from 0 to 255 and wrap beyond
// that.
void GameConfig::loadMapNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "viewport")
            m_mapViewPort = child->value<Size>();
        else if (tag == "max-z")
            m_mapMaxZ = readInteger<uint8_t>(child);
        else if (tag == "sea-floor")
            m_mapSeaFloor = readInteger<uint8_t>(child);
        else if (tag == "underground-floor")
            m_mapUndergroundFloor = readInteger<uint8_t>(child);
        else if (tag == "aware-underground-floor-range")
            m_mapAwareUndergroundFloorRange = readInteger<uint8_t>(child);
        else if (tag == "extended-view-ui")
            m_extendedViewUI = child->value<bool>();
    }
}

void GameConfig::loadTileNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "max-elevation")
            m_tileMaxElevation = readInteger<uint8_t>(child);
        else if (tag == "max-things")
            m_tileMaxThings = readInteger<uint8_t>(child);
        else if (tag == "transparent-floor-view-range")
            m_tileTransparentFloorViewRange = readInteger<uint8_t>(child);
    }
}

void GameConfig::loadCreatureNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "force-new-walking-formula")
            m_forceNewWalkingFormula = child->value<bool>();
        else if (tag == "shield-blink-ticks")
            m_shieldBlinkTicks = readInteger<uint16_t>(child);
        else if (tag == "volatile-square-duration")
            m_volatileSquareDuration = readInteger<uint16_t>(child);
        else if (tag == "adjust-creature-information-based-crop-size")
            m_adjustCreatureInformationBasedCropSize = child->value<bool>();
        else if (tag == "use-crop-size-for-ui-draw")
            m_useCropSizeForUIDraw = child->value<bool>();
        else if (tag == "diagonal-walk-speed")
            m_creatureDiagonalWalkSpeed = child->value<double>();
        else if (tag == "draw-information-by-widget-beta")
            m_drawInformationByWidget = child->value<bool>();
    }
}

// Shares the tag "diagonal-walk-speed" with the creature block but fills a separate field; the
// enclosing block decides which of the two speeds changes.
void GameConfig::loadPlayerNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        if (child->tag() == "diagonal-walk-speed")
            m_playerDiagonalWalkSpeed = child->value<double>();
    }
}

// Tick counts and durations are narrowed to 16 bits, so 65535 is the largest that survives
// unchanged.
void GameConfig::loadRenderNode(const VOVANodePtr& node)
{
    for (const auto& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "invisible-ticks-per-frame")
            m_invisibleTicksPerFrame = readInteger<uint16_t>(child);
        else if (tag == "item-ticks-per-frame")
            m_itemTicksPerFrame = readInteger<uint16_t>(child);
        else if (tag == "effect-ticks-per-frame")
            m_effectTicksPerFrame = readInteger<uint16_t>(child);
        else if (tag == "missile-ticks-per-frame")
            m_missileTicksPerFrame = readInteger<uint16_t>(child);
        else if (tag == "animated-text-duration")
            m_animatedTextDuration = readInteger<uint16_t>(child);
        else if (tag == "static-duration-per-character")
            m_staticDurationPerCharacter = readInteger<uint16_t>(child);
        else if (tag == "min-static-text-duration")
            m_minStaticTextDuration = readInteger<uint16_t>(child);
    }
}

void GameConfig::loadFonts()
{
    // Descriptors are replaced by registered names before any lookup, since findFont searches by
    // name. Resolving all five first also lets one entry name a font that another entry's
    // descriptor imports.
    m_creatureTextFontName = resolveFontDescriptor(m_creatureTextFontName);
    m_animatedTextFontName = resolveFontDescriptor(m_animatedTextFontName);
    m_staticTextFontName = resolveFontDescriptor(m_staticTextFontName);
    m_widgetTextFontName = resolveFontDescriptor(m_widgetTextFontName);
    m_itemCountFontName = resolveFontDescriptor(m_itemCountFontName);

    m_creatureNameFont = findFont(m_creatureTextFontName, "creature-text", "creature names");
    m_animatedTextFont = findFont(m_animatedTextFontName, "animated-text", "animated texts");
    m_staticTextFont = findFont(m_staticTextFontName, "static-text", "static texts");
    m_widgetTextFont = findFont(m_widgetTextFontName, "widget", "widgets");
    m_itemCountFont = findFont(m_itemCountFontName, "item-count", "item counts");

    // A null font is not passed on, so the font manager keeps its present default widget font when
    // nothing could be found.
    if (m_widgetTextFont)
        g_fonts.setDefaultWidgetFont(m_widgetTextFont);
}

// Before loadFonts and after terminate the pointers are null, so these getters answer the stored
// names. With a font loaded they answer its own name: if "A" was configured but missing and the
// default "B" stepped in, the result is "B".
std::string GameConfig::getCreatureNameFontName() const { return loadedName(m_creatureNameFont, m_creatureTextFontName); }
std::string GameConfig::getAnimatedTextFontName() const { return loadedName(m_animatedTextFont, m_animatedTextFontName); }
std::string GameConfig::getStaticTextFontName() const { return loadedName(m_staticTextFont, m_staticTextFontName); }
std::string GameConfig::getWidgetTextFontName() const { return loadedName(m_widgetTextFont, m_widgetTextFontName); }
std::string GameConfig::getItemCountFontName() const { return loadedName(m_itemCountFont, m_itemCountFontName); }
