#pragma once

// Registration of the game layer's script API: singletons, global functions and classes, in
// the order the scripts see them. Runs after the framework's registration.
namespace scriptapi {

void registerGame();

// The steps of registerGame, in calling order.
void registerThings();
void registerSprites();
void registerSpriteAppearances();
void registerMap();
void registerMinimap();
void registerSatelliteMap();
void registerGameSession();
void registerGameConfig();
void registerClient();
void registerAttachedEffects();
void registerPaperdolls();
void registerGameGlobals();
void registerProtocolGameClasses();
void registerAttachableObjectClass();
void registerThingClass();
void registerCreatureClass();
void registerThingTypeClass();
void registerItemClass();
void registerEffectClass();
void registerMissileClass();
void registerAttachedEffectClass();
void registerPaperdollClass();
void registerStaticTextClass();
void registerAnimatedTextClass();
void registerCreatureKindClasses();
void registerLocalPlayerClass();
void registerTileClass();
void registerGameSessionFunctions();
void registerGameWidgetClasses();

} // namespace scriptapi
