#include "scriptapi/framework.h"
#include "scriptapi/fonts.h"
#include "scriptapi/html.h"
#include "scriptapi/network.h"
#include "scriptapi/sound.h"
#include "scriptapi/widgets.h"

namespace scriptapi {

void registerFrameworkClasses()
{
    registerConfigClass();
    registerModuleClass();
    registerEventClasses();
}

void registerFramework()
{
    // Global functions.
    registerGlobalFunctions();
    // The core runtime's singletons.
    registerPlatform();
    registerApplication();
    registerCrypt();
    registerClock();
    registerConfigs();
    registerLogger();
    // The login client class, then HTTP, modules, events, resources, statistics and the relay proxies.
    registerLoginHttp();
    registerHttp();
    registerModules();
    registerDispatcher();
    registerResources();
    registerStats();
    registerProxy();
    registerFrameworkClasses();
    // The graphical application's functions join g_app.
    registerGraphicalApplication();
    // Window, input, rendering and widget manager singletons.
    registerWindow();
    registerMouse();
    registerGraphics();
    registerAtlas();
    registerTextures();
    registerUIManager();
    registerHtml();
    registerFonts();
    registerParticles();
    registerShaders();
    // Widget, rendering and network classes.
    registerWidgetClasses();
    registerShaderClasses();
    registerParticleClasses();
    registerParticlesWidgetClass();
    registerNetworkClasses();
    // Sound.
    registerSounds();
    registerSoundClasses();
}

} // namespace scriptapi
