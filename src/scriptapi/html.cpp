/*
 * Gives scripts the table g_html with five functions, all bound to the single manager object of
 * that name, so callers pass no object.
 */
#include "scriptapi/html.h"

#include "html/htmlmanager.h"
#include "script/luainterface.h"
#include "widgets/uiwidget.h"

namespace scriptapi {

void registerHtml()
{
    // The table has to exist before functions are stored in it.
    g_lua.registerSingletonClass("g_html");
    g_lua.bindSingletonFunction("g_html", "load", &HtmlManager::load, &g_html);
    g_lua.bindSingletonFunction("g_html", "destroy", &HtmlManager::destroy, &g_html);
    g_lua.bindSingletonFunction("g_html", "addGlobalStyle", &HtmlManager::addGlobalStyle, &g_html);
    g_lua.bindSingletonFunction("g_html", "getRootWidget", &HtmlManager::getRootWidget, &g_html);
    g_lua.bindSingletonFunction("g_html", "createWidgetFromHTML", &HtmlManager::createWidgetFromHTML, &g_html);
}

} // namespace scriptapi
