#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/applicationdrawevents.h"
#include "runtime/sharedslot.h"

class UIWidget;
class UIMap;

// The game layer's entry: its start-up and shutdown around the framework's, the draw events
// through which the application loop records the game's pools, the transparency settings that
// effect and missile drawing read, and the widgets the map drawing works with.
class Client : public ApplicationDrawEvents
{
public:
    // Indices of the transparency settings.
    enum AlphaSetting : uint8_t
    {
        EffectAlpha = 0,
        OwnSpellEffectAlpha = 1,
        OtherPlayerSpellEffectAlpha = 2,
        CreatureSpellEffectAlpha = 3,
        BossAreaCreatureEffectAlpha = 4,
        MissileAlpha = 5,
        AlphaSettingCount = 6
    };

    // Registers the game's script API, reads the setup file, resets the session and starts
    // the asset managers.
    void init(std::vector<std::string>& args);
    // Releases the session and the asset managers, then the setup file's fonts.
    void terminate();

    static void registerLuaFunctions();

    // --- draw events ---------------------------------------------------------------------
    void preLoad() override;
    void draw(DrawPoolType pool) override;
    bool canDraw(DrawPoolType pool) const override;
    bool isLoadingAsyncTexture() override;
    bool isUsingProtobuf() override;
    void onLoadingAsyncTextureChanged(bool loadingAsync) override;
    void doMapScreenshot(std::string fileName) override;

    // --- effect and missile transparency ---------------------------------------------------
    void setEffectAlpha(float alpha) { m_alpha[EffectAlpha] = alpha; }
    void setOwnSpellEffectAlpha(float alpha) { m_alpha[OwnSpellEffectAlpha] = alpha; }
    void setOtherPlayerSpellEffectAlpha(float alpha) { m_alpha[OtherPlayerSpellEffectAlpha] = alpha; }
    void setCreatureSpellEffectAlpha(float alpha) { m_alpha[CreatureSpellEffectAlpha] = alpha; }
    void setBossAreaCreatureEffectAlpha(float alpha) { m_alpha[BossAreaCreatureEffectAlpha] = alpha; }
    void setMissileAlpha(float alpha) { m_alpha[MissileAlpha] = alpha; }
    // The setting at an index 0..5; 1 for any other index.
    float getAlpha(int index) const { return index >= 0 && index < AlphaSettingCount ? m_alpha[static_cast<size_t>(index)] : 1.0f; }
    // The opacity an effect of that source draws with (sources above 4 use none).
    float getEffectAlpha(int source) const { return source <= BossAreaCreatureEffectAlpha ? getAlpha(source) : 1.0f; }
    // The opacity a missile of that source draws with: source 0 the missile setting.
    float getMissileAlpha(int source) const { return source == 0 ? m_alpha[MissileAlpha] : getEffectAlpha(source); }

    // The game map widget ("gameMapPanel", or the one set), kept by the draw hook; empty while none is known.
    std::shared_ptr<UIMap> getMapWidget() const { return m_mapWidget.load(); }
    void setMapWidget(const std::shared_ptr<UIMap>& widget) { m_mapWidget.store(widget); }
    // The parent of widgets attached to map objects; empty until set.
    const std::shared_ptr<UIWidget>& getAttachedWidgetParent() const { return m_attachedWidgetParent; }
    void setAttachedWidgetParent(const std::shared_ptr<UIWidget>& parent) { m_attachedWidgetParent = parent; }

private:
    // Logic thread: whether the map widget is on the screen, so that its map may show.
    static bool isShown(const std::shared_ptr<UIMap>& mapWidget);
    // Logic thread: the map widget's view is made ready for the next map recording.
    static void prepareView(UIMap& mapWidget);

    // Written only on the logic thread (pool 0 and preLoad); the worker pools read copies.
    SharedSlot<UIMap> m_mapWidget;
    std::array<float, AlphaSettingCount> m_alpha{ 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::shared_ptr<UIWidget> m_attachedWidgetParent;
};

extern Client g_client;
