#pragma once

namespace scriptapi {

// The widget manager's table g_ui.
void registerUIManager();
// The classes UIWidget, the layouts, UITextEdit and UIQrCode.
void registerWidgetClasses();
// The particle widget UIParticles, registered after the particle effect type.
void registerParticlesWidgetClass();

} // namespace scriptapi
