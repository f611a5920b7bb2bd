#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/applicationdrawevents.h"

class UIWidget;

// The game layer's entry: its start-up and shutdown around the framework's, and the draw events
// through which the application loop records the game's pools.
class Client : public ApplicationDrawEvents
{
public:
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

    // The game map widget ("gameMapPanel") while one is known.
    std::shared_ptr<UIWidget> getMapWidget() const { return m_mapWidget.load(); }

    // --- effect and missile transparency ---------------------------------------------------
    enum Alpha : uint8_t
    {
        EffectAlpha,
        OwnSpellEffectAlpha,
        OtherPlayerSpellEffectAlpha,
        CreatureSpellEffectAlpha,
        BossAreaCreatureEffectAlpha,
        MissileAlpha,
        AlphaCount
    };
    void setEffectAlpha(float alpha) { m_alphas[EffectAlpha] = alpha; }
    void setOwnSpellEffectAlpha(float alpha) { m_alphas[OwnSpellEffectAlpha] = alpha; }
    void setOtherPlayerSpellEffectAlpha(float alpha) { m_alphas[OtherPlayerSpellEffectAlpha] = alpha; }
    void setCreatureSpellEffectAlpha(float alpha) { m_alphas[CreatureSpellEffectAlpha] = alpha; }
    void setBossAreaCreatureEffectAlpha(float alpha) { m_alphas[BossAreaCreatureEffectAlpha] = alpha; }
    void setMissileAlpha(float alpha) { m_alphas[MissileAlpha] = alpha; }
    float getAlpha(Alpha which) const { return m_alphas[which]; }

private:
    // The map widget's own drawing, lighting and preloading: the seam the game map widget
    // (UIMap with its MapView) fills. Until it exists the widget found is kept and tracked,
    // and nothing is drawn into the map pools.
    static void drawMapPool(const std::shared_ptr<UIWidget>& mapWidget, DrawPoolType pool);
    static bool isMapDrawingLights(const std::shared_ptr<UIWidget>& mapWidget);
    static void preLoadMap(const std::shared_ptr<UIWidget>& mapWidget);

    // Written only on the logic thread (pool 0 and preLoad); the worker pools read copies.
    std::atomic<std::shared_ptr<UIWidget>> m_mapWidget;
    std::array<float, AlphaCount> m_alphas{ 1.f, 1.f, 1.f, 1.f, 1.f, 1.f };
};

extern Client g_client;
