#pragma once

#include <sstream>

#include "html/htmlmanager.h"
#include "markup/vovadocument.h"
#include "widgets/widgetdrawfixture.h"

// HTML pages of a module "test" loaded under a fixed-size host widget, with the DejaVu font and the
// dispatcher polled until the deferred layout work ends.
class HtmlTest : public WidgetDrawTest
{
protected:
    void SetUp() override
    {
        WidgetDrawTest::SetUp();
        ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
        g_fonts.setDefaultWidgetFont(g_fonts.getFont("DejaVuSans_12"));
        m_host = makeChild(root(), "host");
        m_host->setRect(Rect(0, 0, 640, 480));
        installRecorder();
        std::istringstream styles("UIHTML < UIWidget\n  phantom: true\n");
        g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "html-test"));
    }

    void TearDown() override
    {
        g_html.terminate();
        WidgetDrawTest::TearDown();
    }

    // The defaults a page falls back to, as the sample module's style file declares them.
    static constexpr const char* kDefaults = "<style>div, p { display: block; width: auto; height: auto }"
                                             " span { display: inline-block }"
                                             " table { display: table; width: auto; height: auto }"
                                             " tr { display: table-row; width: auto; height: auto }"
                                             " td { display: table-cell; width: auto; height: auto }</style>";

    uint32_t load(const std::string& html, const std::string& file = "page.html")
    {
        m_dir.write("modules/test/" + file, html);
        const uint32_t id = g_html.load("test", file, m_host);
        settle();
        return id;
    }

    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            poll();
    }

    // An id made of a prefix and a number.
    static std::string numbered(std::string prefix, size_t n) { return prefix.append(std::to_string(n)); }
    UIWidgetPtr byId(const std::string& id) const { return m_host->recursiveGetChildById(id); }
    Rect rectOf(const std::string& id) const
    {
        const auto widget = byId(id);
        return widget ? widget->getRect() : Rect(-1, -1, 0, 0);
    }

    UIWidgetPtr m_host;
};
