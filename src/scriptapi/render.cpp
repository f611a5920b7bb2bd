// Script API of the window and rendering: window, graphics, atlas, textures, particles, shaders.
#include "scriptapi/framework.h"

#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "render/paintershaderprogram.h"
#include "render/particleeffecttype.h"
#include "render/particlemanager.h"
#include "render/shadermanager.h"
#include "render/shaderprogram.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"

namespace scriptapi {

// Makes the window and rendering objects callable from Lua. Each function here first registers a
// script name or class and then attaches C++ functions to it; the attached functions run later,
// when a script calls them. A g_ name leads to one global object, so scripts share its state,
// while ParticleEffectType and PainterShaderProgram are classes whose methods act on the object
// the script holds. Clearing the shaders goes another way than the other calls: it is handed to
// the main dispatcher as an event.
void registerWindow()
{
    using W = PlatformWindow;
    // Taken once as a PlatformWindow pointer, the class that the member pointers below name, so
    // the bindings do not depend on the concrete type of g_window. A virtual method still reaches
    // the override of the actual window. The bindings use this pointer long after registerWindow
    // has returned, so it has to lead to the global and not to a local object.
    PlatformWindow* window = &g_window;
    // The bindings below are tied to this name only by repeating the string, which the compiler
    // does not compare. Renaming it means changing each bind call and the scripts that use it.
    g_lua.registerSingletonClass("g_window");
    g_lua.bindSingletonFunction("g_window", "move", &W::move, window);
    g_lua.bindSingletonFunction("g_window", "resize", &W::resize, window);
    g_lua.bindSingletonFunction("g_window", "show", &W::show, window);
    g_lua.bindSingletonFunction("g_window", "hide", &W::hide, window);
    g_lua.bindSingletonFunction("g_window", "poll", &W::poll, window);
    g_lua.bindSingletonFunction("g_window", "maximize", &W::maximize, window);
    g_lua.bindSingletonFunction("g_window", "restoreMouseCursor", &W::restoreMouseCursor, window);
    g_lua.bindSingletonFunction("g_window", "setSystemCursor", &W::setSystemCursor, window);
    g_lua.bindSingletonFunction("g_window", "showMouse", &W::showMouse, window);
    g_lua.bindSingletonFunction("g_window", "hideMouse", &W::hideMouse, window);
    g_lua.bindSingletonFunction("g_window", "setTitle", &W::setTitle, window);
    g_lua.bindSingletonFunction("g_window", "setMouseCursor", &W::setMouseCursor, window);
    g_lua.bindSingletonFunction("g_window", "setMinimumSize", &W::setMinimumSize, window);
    g_lua.bindSingletonFunction("g_window", "setFullscreen", &W::setFullscreen, window);
    g_lua.bindSingletonFunction("g_window", "setVerticalSync", &W::setVerticalSync, window);
    g_lua.bindSingletonFunction("g_window", "setIcon", &W::setIcon, window);
    g_lua.bindSingletonFunction("g_window", "setClipboardText", &W::setClipboardText, window);
    g_lua.bindSingletonFunction("g_window", "getDisplaySize", &W::getDisplaySize, window);
    g_lua.bindSingletonFunction("g_window", "getClipboardText", &W::getClipboardText, window);
    g_lua.bindSingletonFunction("g_window", "getPlatformType", &W::getPlatformType, window);
    g_lua.bindSingletonFunction("g_window", "getDisplayWidth", &W::getDisplayWidth, window);
    g_lua.bindSingletonFunction("g_window", "getDisplayHeight", &W::getDisplayHeight, window);
    g_lua.bindSingletonFunction("g_window", "getUnmaximizedSize", &W::getUnmaximizedSize, window);
    g_lua.bindSingletonFunction("g_window", "getSize", &W::getSize, window);
    g_lua.bindSingletonFunction("g_window", "getWidth", &W::getWidth, window);
    g_lua.bindSingletonFunction("g_window", "getHeight", &W::getHeight, window);
    g_lua.bindSingletonFunction("g_window", "getUnmaximizedPos", &W::getUnmaximizedPos, window);
    g_lua.bindSingletonFunction("g_window", "getPosition", &W::getPosition, window);
    g_lua.bindSingletonFunction("g_window", "getX", &W::getX, window);
    g_lua.bindSingletonFunction("g_window", "getY", &W::getY, window);
    g_lua.bindSingletonFunction("g_window", "getMousePosition", &W::getMousePosition, window);
    g_lua.bindSingletonFunction("g_window", "getKeyboardModifiers", &W::getKeyboardModifiers, window);
    g_lua.bindSingletonFunction("g_window", "isKeyPressed", &W::isKeyPressed, window);
    g_lua.bindSingletonFunction("g_window", "isMouseButtonPressed", &W::isMouseButtonPressed, window);
    g_lua.bindSingletonFunction("g_window", "isVisible", &W::isVisible, window);
    g_lua.bindSingletonFunction("g_window", "isFullscreen", &W::isFullscreen, window);
    g_lua.bindSingletonFunction("g_window", "isMaximized", &W::isMaximized, window);
    g_lua.bindSingletonFunction("g_window", "hasFocus", &W::hasFocus, window);
    g_lua.bindSingletonFunction("g_window", "getDisplayDensity", &W::getDisplayDensity, window);
    g_lua.bindSingletonFunction("g_window", "setKeyDelay", &W::setKeyDelay, window);
}

void registerGraphics()
{
    // A method added to Graphics stays unknown to scripts until it gets a line of its own here.
    g_lua.registerSingletonClass("g_graphics");
    g_lua.bindSingletonFunction("g_graphics", "getViewportSize", &Graphics::getViewportSize, &g_graphics);
    g_lua.bindSingletonFunction("g_graphics", "getVendor", &Graphics::getVendor, &g_graphics);
    g_lua.bindSingletonFunction("g_graphics", "getRenderer", &Graphics::getRenderer, &g_graphics);
    g_lua.bindSingletonFunction("g_graphics", "getVersion", &Graphics::getVersion, &g_graphics);
}

void registerParticles()
{
    g_lua.registerSingletonClass("g_particles");
    // A member pointer names a function of a class but carries no object, so the global is passed
    // next to it in each call.
    g_lua.bindSingletonFunction("g_particles", "importParticle", &ParticleManager::importParticle, &g_particles);
    g_lua.bindSingletonFunction("g_particles", "getEffectsTypes", &ParticleManager::getEffectsTypes, &g_particles);
    g_lua.bindSingletonFunction("g_particles", "terminate", &ParticleManager::terminate, &g_particles);
}

void registerParticleClasses()
{
    // The class is identified by its C++ type instead of a string, and no object is bound: the
    // methods work on whichever instance the script calls them on.
    g_lua.registerClass<ParticleEffectType>();
    // A constructor has no address that could be bound, so a lambda stands in for it. It returns a
    // shared_ptr, so the new object lives as long as someone holds a reference to it and needs no
    // explicit delete.
    g_lua.bindClassStaticFunction<ParticleEffectType>("create", [] { return std::make_shared<ParticleEffectType>(); });
    g_lua.bindClassMemberFunction<ParticleEffectType>("getName", &ParticleEffectType::getName);
    g_lua.bindClassMemberFunction<ParticleEffectType>("getDescription", &ParticleEffectType::getDescription);
}

void registerAtlas()
{
    g_lua.registerSingletonClass("g_atlas");
    // The script name and the C++ object differ here: g_atlas.getStats() runs getAtlasStats on
    // g_drawPool, the draw pool manager. The name g_atlas exists for scripts only.
    g_lua.bindSingletonFunction("g_atlas", "getStats", &DrawPoolManager::getAtlasStats, &g_drawPool);
}

void registerShaders()
{
    g_lua.registerSingletonClass("g_shaders");
    g_lua.bindSingletonFunction("g_shaders", "createShader", &ShaderManager::createShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "createFragmentShader", &ShaderManager::createFragmentShader, &g_shaders);
    // A Lua table holds one value per key, so the ways to create a shader are told apart by
    // function name and not by overloading one name.
    g_lua.bindSingletonFunction("g_shaders", "createFragmentShaderFromCode", &ShaderManager::createFragmentShaderFromCode,
                                &g_shaders);
    // The target of a shader (map, text, item, outfit or mount) is chosen by function name, so a
    // further target needs its own binding.
    g_lua.bindSingletonFunction("g_shaders", "setupMapShader", &ShaderManager::setupMapShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "setupTextShader", &ShaderManager::setupTextShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "setupItemShader", &ShaderManager::setupItemShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "setupOutfitShader", &ShaderManager::setupOutfitShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "setupMountShader", &ShaderManager::setupMountShader, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "addMultiTexture", &ShaderManager::addMultiTexture, &g_shaders);
    g_lua.bindSingletonFunction("g_shaders", "getShader", &ShaderManager::getShader, &g_shaders);
    // Cleared on the render thread, which owns the GL programs.
    g_lua.registerClassStaticFunction("g_shaders", "clear", [](LuaInterface*) {
        // Nothing here waits for the event, so a script must not count on the shaders being gone
        // when its call returns. The lambda captures nothing and reaches g_shaders as a global, so
        // no reference can go stale before it runs.
        g_mainDispatcher.addEvent([] { g_shaders.clear(); });
        // A raw Lua function returns the number of results it leaves on the stack; zero means the
        // script gets no value back.
        return 0;
    });
}

void registerShaderClasses()
{
    // No methods are bound to this class here; the registration alone makes the type known to the
    // script side.
    g_lua.registerClass<ShaderProgram>();
    // Scripts do not find what they add to ShaderProgram through painter programs.
    g_lua.registerClass<PainterShaderProgram, LuaObject>();
    // Multi textures can be added by two routes: on a program object through this method, or
    // through g_shaders.addMultiTexture, which goes to the shader manager.
    g_lua.bindClassMemberFunction<PainterShaderProgram>("addMultiTexture", &PainterShaderProgram::addMultiTexture);
}

void registerTextures()
{
    g_lua.registerSingletonClass("g_textures");
    g_lua.bindSingletonFunction("g_textures", "preload", &TextureManager::preload, &g_textures);
    g_lua.bindSingletonFunction("g_textures", "clearCache", &TextureManager::clearCache, &g_textures);
    g_lua.bindSingletonFunction("g_textures", "liveReload", &TextureManager::liveReload, &g_textures);
}

} // namespace scriptapi
