#pragma once

namespace scriptapi {

// The font registry's table g_fonts.
void registerFonts();

} // namespace scriptapi
