/*
 * Loads stored pages into the client's layout and compares element rects with those recorded in
 * expected.json. Each page gets the shared default styles in front, is loaded, has its own listed
 * changes applied, and is read only once the layout has settled. An element must match the
 * browser's rect unless the page's "client" entry lists another rect with a reason.
 */
#include "html/htmlfixture.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/testfiles.h"

namespace {

// Pages laid out by the client and, once, by a browser (tools/measure-html-rects.py): every element
// with an id lands where the browser put it, or where a listed reason says the client puts it.
class HtmlBrowserTable : public HtmlTest
{
protected:
    static std::filesystem::path pages() { return std::filesystem::path(VANTOREL_TEST_DATA) / "html" / "browser"; }

    // Expects x, y, width, height in that order; at() throws on a shorter array.
    static Rect rectFrom(const nlohmann::json& xywh) { return Rect(xywh.at(0), xywh.at(1), xywh.at(2), xywh.at(3)); }

    // The changes a page names for once it is loaded ("<!-- run: remove #a -->", see the measuring
    // tool), made through the widgets' calls.
    void runChanges(const std::string& page)
    {
        // Captures the action, the id and the rest: "run: width #a 40px" gives "width", "a",
        // "40px". The last group also matches line breaks, so appended markup may span lines, and
        // it is empty for a plain remove.
        const std::regex run(R"(<!--\s*run:\s*(remove|text|width|append)\s+#([\w-]+)\s*([^]*?)\s*-->)");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), run); it != std::sregex_iterator(); ++it) {
            const std::string what = (*it)[1], id = (*it)[2], argument = (*it)[3];
            const UIWidgetPtr widget = byId(id);
            ASSERT_TRUE(widget) << what << " #" << id;
            // "text" sets the first child, not the widget itself, so the named element must
            // already have one. The final else can only be "append", as the pattern admits no
            // other word.
            if (what == "remove")
                widget->destroy();
            else if (what == "text")
                widget->getChildren().front()->setText(argument);
            else if (what == "width")
                widget->setWidth(argument);
            else
                widget->append(argument);
            // Each change is laid out before the next one is made, in page order.
            settle();
        }
    }
};

TEST_F(HtmlBrowserTable, PagesLandWhereTheBrowserPutsThemOrWhereAReasonSays)
{
    std::ifstream file(pages() / "expected.json");
    ASSERT_TRUE(file) << "expected.json missing";
    const nlohmann::json expected = nlohmann::json::parse(file);
    const std::string defaults = "<style>" + testsupport::readFile(pages() / "defaults.css") + "</style>";
    size_t compared = 0;
    for (const auto& [name, entry] : expected.items()) {
        SCOPED_TRACE(name);
        const std::string page = testsupport::readFile(pages() / (name + ".html"));
        ASSERT_FALSE(page.empty()) << name << ".html missing";
        const uint32_t document = load(defaults + page, name + ".html");
        runChanges(page);
        // The layout has settled: no more flushes run.
        const int flushes = UIWidget::sizeVersionCounter();
        settle();
        EXPECT_EQ(UIWidget::sizeVersionCounter(), flushes) << "the layout keeps changing";
        const nlohmann::json& client = entry.at("client");
        for (const auto& [id, browserRect] : entry.at("browser").items()) {
            const Rect browser = rectFrom(browserRect);
            ASSERT_TRUE(byId(id)) << id;
            if (client.contains(id)) {
                const nlohmann::json& difference = client.at(id);
                ASSERT_FALSE(difference.at("reason").get<std::string>().empty()) << id;
                const Rect listed = rectFrom(difference.at("rect"));
                // A listed difference that equals the browser's rect fails, so an entry cannot
                // outlive the difference it explains.
                EXPECT_NE(listed, browser) << id << ": listed as differing, but the same as the browser's";
                EXPECT_EQ(rectOf(id), listed) << id << " (the browser: " << browser << ")";
            } else {
                EXPECT_EQ(rectOf(id), browser) << id;
            }
            ++compared;
        }
        // The loop above walks the browser's ids only, so a mistyped id in the client list would
        // otherwise go unnoticed.
        for (const auto& [id, difference] : client.items())
            EXPECT_TRUE(entry.at("browser").contains(id)) << id << ": a difference for an element the browser did not measure";
        // byId() takes no document, so this page is taken down before the next one loads.
        g_html.destroy(document);
        settle();
    }
    // Without this, an expected.json with no pages or elements would pass.
    EXPECT_GT(compared, 0u);
}

} // namespace
