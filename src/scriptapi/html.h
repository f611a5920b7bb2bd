#pragma once

namespace scriptapi {

// The HTML manager's table g_html.
void registerHtml();

} // namespace scriptapi
