/*
 * Builds the script table g_fonts by binding font manager calls to the global g_fonts object.
 */
#include "scriptapi/fonts.h"

#include "render/fontmanager.h"
#include "script/luainterface.h"

namespace scriptapi {

void registerFonts()
{
    g_lua.registerSingletonClass("g_fonts");
    g_lua.bindSingletonFunction("g_fonts", "clearFonts", &FontManager::clearFonts, &g_fonts);
    // importFont is overloaded, so each cast picks one signature by hand, and the two overloads
    // get separate Lua names.
    g_lua.bindSingletonFunction(
        "g_fonts", "importFont", static_cast<bool (FontManager::*)(const std::string&)>(&FontManager::importFont), &g_fonts);
    g_lua.bindSingletonFunction(
        "g_fonts", "importFontWithSize", static_cast<bool (FontManager::*)(const std::string&, int)>(&FontManager::importFont), &g_fonts);
    g_lua.registerClassStaticFunction(
        "g_fonts", "fontExists", luabinder::bind_fun_specializer([](const std::string& name) { return g_fonts.fontExists(name); }));
}

} // namespace scriptapi
