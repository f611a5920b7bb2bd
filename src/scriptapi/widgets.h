#pragma once

namespace scriptapi {

// The widget manager's table g_ui.
void registerUIManager();
// The classes UIWidget and the layouts.
void registerWidgetClasses();

} // namespace scriptapi
