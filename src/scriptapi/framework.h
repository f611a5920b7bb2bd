#pragma once

// Registration of the framework's script API, in the fixed order the scripts and the
// game layer's later registration rely on.
namespace scriptapi {

void registerFramework();

// The steps of registerFramework, one per subsystem, in calling order.
void registerGlobalFunctions();
void registerPlatform();
void registerApplication();
void registerCrypt();
void registerClock();
void registerConfigs();
void registerLogger();
void registerModules();
void registerDispatcher();
void registerResources();
void registerStats();
void registerConfigClass();
void registerModuleClass();
void registerEventClasses();
void registerFrameworkClasses();
void registerGraphicalApplication();
void registerWindow();
void registerGraphics();
void registerMouse();
void registerAtlas();
void registerShaders();
void registerShaderClasses();
void registerTextures();
void registerParticles();
void registerParticleClasses();

} // namespace scriptapi
