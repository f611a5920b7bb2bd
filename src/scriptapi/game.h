#pragma once

// Registration of the game layer's script API: singletons, global functions and classes, in
// the order the scripts see them. Runs after the framework's registration.
namespace scriptapi {

void registerGame();

// The steps of registerGame, in calling order.
void registerThings();
void registerSprites();
void registerSpriteAppearances();
void registerGameSession();
void registerGameConfig();
void registerGameGlobals();
void registerThingTypeClass();

} // namespace scriptapi
