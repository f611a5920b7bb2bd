#pragma once

#include <memory>
#include <string_view>

#include "script/luainterface.h"
#include "widgets/uimanager.h"

namespace scriptapi {

// Binds a widget class's Lua "create" and lets .qvui loading make the class natively while that
// binding is in place.
template<class W> void bindWidgetCreate()
{
    g_lua.bindClassStaticFunction<W>("create", [] { return std::make_shared<W>(); });
    g_ui.setNativeFactory(stdext::demangle_type<W>(), [] { return UIWidgetPtr(std::make_shared<W>()); });
}

// The widget manager's table g_ui.
void registerUIManager();
// The classes UIWidget, the layouts, UITextEdit and UIQrCode.
void registerWidgetClasses();
// The particle widget UIParticles, registered after the particle effect type.
void registerParticlesWidgetClass();

} // namespace scriptapi
