#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "markup/declarations.h"
#include "runtime/geometry.h"

class BitmapFont;

// Constants of the game data set, read from the setup file "/data/setup.vova" at game-layer
// start-up over built-in defaults: sprite size, floors, tile limits, creature and animation
// timings, text fonts and the newest client version scripts may choose.
class GameConfig
{
public:
    // Reads the setup file (stopping at the first value that fails, with one error line),
    // then applies the font names of config.ini.
    void init();
    // Releases the fonts; every other value stays.
    void terminate();
    // Resolves the five font names (importing "file|size|stroke|colour" descriptors) and
    // looks the fonts up; the widget font becomes the default widget font.
    void loadFonts();

    void loadGameNode(const VOVANodePtr& node);
    void loadFontNode(const VOVANodePtr& node);
    void loadMapNode(const VOVANodePtr& node);
    void loadTileNode(const VOVANodePtr& node);
    void loadCreatureNode(const VOVANodePtr& node);
    void loadPlayerNode(const VOVANodePtr& node);
    void loadRenderNode(const VOVANodePtr& node);

    uint8_t getSpriteSize() const { return m_spriteSize; }
    uint16_t getLastSupportedVersion() const { return m_lastSupportedVersion; }
    void setLastSupportedVersion(uint16_t version) { m_lastSupportedVersion = version; }
    const std::string& getTypingIcon() const { return m_typingIcon; }
    bool isDrawingTyping() const { return m_drawTyping; }

    const Size& getMapViewPort() const { return m_mapViewPort; }
    uint8_t getMapMaxZ() const { return m_mapMaxZ; }
    uint8_t getMapSeaFloor() const { return m_mapSeaFloor; }
    uint8_t getMapUndergroundFloor() const { return m_mapUndergroundFloor; }
    uint8_t getMapAwareUndergroundFloorRange() const { return m_mapAwareUndergroundFloorRange; }
    bool isExtendedViewUI() const { return m_extendedViewUI; }

    uint8_t getTileMaxElevation() const { return m_tileMaxElevation; }
    uint8_t getTileMaxThings() const { return m_tileMaxThings; }
    uint8_t getTileTransparentFloorViewRange() const { return m_tileTransparentFloorViewRange; }

    bool isDrawingInformationByWidget() const { return m_drawInformationByWidget; }
    bool isForcingNewWalkingFormula() const { return m_forceNewWalkingFormula; }
    bool isAdjustCreatureInformationBasedCropSize() const { return m_adjustCreatureInformationBasedCropSize; }
    bool isUseCropSizeForUIDraw() const { return m_useCropSizeForUIDraw; }
    uint16_t getShieldBlinkTicks() const { return m_shieldBlinkTicks; }
    uint16_t getVolatileSquareDuration() const { return m_volatileSquareDuration; }
    double getCreatureDiagonalWalkSpeed() const { return m_creatureDiagonalWalkSpeed; }
    double getPlayerDiagonalWalkSpeed() const { return m_playerDiagonalWalkSpeed; }

    uint16_t getInvisibleTicksPerFrame() const { return m_invisibleTicksPerFrame; }
    uint16_t getItemTicksPerFrame() const { return m_itemTicksPerFrame; }
    uint16_t getEffectTicksPerFrame() const { return m_effectTicksPerFrame; }
    uint16_t getMissileTicksPerFrame() const { return m_missileTicksPerFrame; }
    uint16_t getAnimatedTextDuration() const { return m_animatedTextDuration; }
    uint16_t getStaticDurationPerCharacter() const { return m_staticDurationPerCharacter; }
    uint16_t getMinStaticTextDuration() const { return m_minStaticTextDuration; }

    // The loaded font's own name (loadFonts may have replaced a descriptor), or the configured
    // name while the font is not loaded yet.
    std::string getCreatureNameFontName() const;
    std::string getAnimatedTextFontName() const;
    std::string getStaticTextFontName() const;
    std::string getWidgetTextFontName() const;
    std::string getItemCountFontName() const;

    const std::shared_ptr<BitmapFont>& getCreatureNameFont() const { return m_creatureNameFont; }
    const std::shared_ptr<BitmapFont>& getAnimatedTextFont() const { return m_animatedTextFont; }
    const std::shared_ptr<BitmapFont>& getStaticTextFont() const { return m_staticTextFont; }
    const std::shared_ptr<BitmapFont>& getWidgetTextFont() const { return m_widgetTextFont; }
    const std::shared_ptr<BitmapFont>& getItemCountFont() const { return m_itemCountFont; }

private:
    uint8_t m_spriteSize{ 32 };
    uint16_t m_lastSupportedVersion{ 740 };
    std::string m_typingIcon{ "/images/game/console/typing" };
    bool m_drawTyping{ false };

    Size m_mapViewPort{ 8, 6 };
    uint8_t m_mapMaxZ{ 15 };
    uint8_t m_mapSeaFloor{ 7 };
    uint8_t m_mapUndergroundFloor{ 2 };
    uint8_t m_mapAwareUndergroundFloorRange{ 2 };
    bool m_extendedViewUI{ false };

    uint8_t m_tileMaxElevation{ 24 };
    uint8_t m_tileMaxThings{ 10 };
    uint8_t m_tileTransparentFloorViewRange{ 2 };

    bool m_drawInformationByWidget{ false };
    bool m_forceNewWalkingFormula{ true };
    bool m_adjustCreatureInformationBasedCropSize{ false };
    bool m_useCropSizeForUIDraw{ true };
    uint16_t m_shieldBlinkTicks{ 500 };
    uint16_t m_volatileSquareDuration{ 1000 };
    double m_creatureDiagonalWalkSpeed{ 3.0 };
    double m_playerDiagonalWalkSpeed{ 3.0 };

    uint16_t m_invisibleTicksPerFrame{ 500 };
    uint16_t m_itemTicksPerFrame{ 500 };
    uint16_t m_effectTicksPerFrame{ 75 };
    uint16_t m_missileTicksPerFrame{ 75 };
    uint16_t m_animatedTextDuration{ 1000 };
    uint16_t m_staticDurationPerCharacter{ 60 };
    uint16_t m_minStaticTextDuration{ 3000 };

    std::string m_creatureTextFontName{ "verdana-11px-rounded" };
    std::string m_animatedTextFontName{ "verdana-11px-rounded" };
    std::string m_staticTextFontName{ "verdana-11px-rounded" };
    std::string m_widgetTextFontName{ "verdana-11px-antialised" };
    std::string m_itemCountFontName{ "verdana-8px-rounded" };

    std::shared_ptr<BitmapFont> m_creatureNameFont;
    std::shared_ptr<BitmapFont> m_animatedTextFont;
    std::shared_ptr<BitmapFont> m_staticTextFont;
    std::shared_ptr<BitmapFont> m_widgetTextFont;
    std::shared_ptr<BitmapFont> m_itemCountFont;
};

extern GameConfig g_gameConfig;
