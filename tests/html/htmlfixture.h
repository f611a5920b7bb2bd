#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

    // Loads the page under the host. Every page loaded so lays out the same when laid out again.
    uint32_t load(const std::string& html, const std::string& file = "page.html")
    {
        const uint32_t id = loadInto(m_host, html, file);
        if (m_checkSecondLayout) {
            EXPECT_EQ(movedBySecondLayout(m_host), "") << file << ": a second layout of the unchanged page moves boxes";
        }
        return id;
    }

    uint32_t loadInto(const UIWidgetPtr& host, const std::string& html, const std::string& file)
    {
        m_dir.write("modules/test/" + file, html);
        const uint32_t id = g_html.load("test", file, host);
        settle();
        return id;
    }

    // Every widget under the host in tree order with its rect, named by its element's id or by its
    // place under the nearest named one ("#a>text[0]", "#t>tr[1]>td[0]").
    using Boxes = std::vector<std::pair<std::string, Rect>>;
    static Boxes boxesUnder(const UIWidgetPtr& host)
    {
        Boxes out;
        std::vector<std::pair<UIWidgetPtr, std::string>> stack;
        const auto pushChildren = [&stack](const UIWidgetPtr& widget, const std::string& name) {
            const UIWidgetList children = widget->getChildren();
            for (size_t i = children.size(); i-- > 0;) {
                const HtmlNodePtr& node = children[i]->getHtmlNode();
                std::string childName;
                if (node && node->isElement() && !node->getAttr("id").empty())
                    childName = "#" + node->getAttr("id");
                else
                    childName = name + ">" + (!node ? "widget" : node->isElement() ? node->tag : "text") + "[" + std::to_string(i) + "]";
                stack.emplace_back(children[i], std::move(childName));
            }
        };
        pushChildren(host, "");
        while (!stack.empty()) {
            auto [widget, name] = std::move(stack.back());
            stack.pop_back();
            out.emplace_back(name, widget->getRect());
            pushChildren(widget, name);
        }
        return out;
    }

    // What differs between two layouts of a page, a line per box (at most `limit`); empty when they agree.
    static std::string differences(const Boxes& was, const Boxes& is, size_t limit = 12)
    {
        std::ostringstream out;
        size_t count = 0;
        if (was.size() != is.size())
            out << was.size() << " boxes, then " << is.size() << "\n";
        for (size_t i = 0; i < std::min(was.size(), is.size()) && count < limit; ++i) {
            if (was[i].first != is[i].first) {
                out << "box " << i << ": " << was[i].first << ", then " << is[i].first << "\n";
                ++count;
            } else if (was[i].second != is[i].second) {
                out << was[i].first << ": " << was[i].second << ", then " << is[i].second << "\n";
                ++count;
            }
        }
        return out.str();
    }

    // Every widget under the host in tree order, as boxesUnder lists them.
    static std::vector<UIWidgetPtr> widgetsUnder(const UIWidgetPtr& host)
    {
        std::vector<UIWidgetPtr> out;
        std::vector<UIWidgetPtr> stack;
        const auto pushChildren = [&stack](const UIWidgetPtr& widget) {
            const UIWidgetList children = widget->getChildren();
            stack.insert(stack.end(), children.rbegin(), children.rend());
        };
        pushChildren(host);
        while (!stack.empty()) {
            out.push_back(stack.back());
            stack.pop_back();
            pushChildren(out.back());
        }
        return out;
    }

    // A second layout of the page as it stands: every relative size resolved again and every size and
    // alignment task run again, as a relayout does. Answers what it moved.
    static std::string movedBySecondLayout(const UIWidgetPtr& host)
    {
        const Boxes before = boxesUnder(host);
        for (const UIWidgetPtr& widget : widgetsUnder(host)) {
            if (widget->isOnHtml()) {
                for (const bool width : { true, false }) {
                    const DimensionState state = width ? widget->getWidthState() : widget->getHeightState();
                    if (state.unit == Unit::Auto || state.unit == Unit::FitContent || state.unit == Unit::Percent)
                        widget->applyDimension(width, state.unit, state.value);
                }
                widget->scheduleHtmlTask(PropHtmlSizeTask);
                widget->scheduleHtmlTask(PropHtmlAlignmentTask);
            }
        }
        settle();
        return differences(before, boxesUnder(host));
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
    // Off for tests that count the tasks a load runs.
    bool m_checkSecondLayout{ true };
};
