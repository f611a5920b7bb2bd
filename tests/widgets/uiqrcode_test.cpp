/*
 * Checks how two widgets keep their own state in step with what they show. The QR code tests set a
 * code and a border, by calls or by style text, and compare the resulting texture's size with the
 * widget's rectangle. The particle tests add, replace and clear effects by name, and look at both
 * the widget's list and the global manager's, since an effect has to enter and leave the two
 * together. Widgets are added to the fixture's root before they are given a code or an effect.
 */
#include <gtest/gtest.h>

#include "render/particlemanager.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"
#include "widgets/uiparticles.h"
#include "widgets/uiqrcode.h"
#include "widgets/widgettestfixture.h"

namespace {

using QrCodeTest = WidgetTest;

TEST_F(QrCodeTest, SizeFollowsTheTextureUnlessSetAndEmptyCodeClears)
{
    auto code = std::make_shared<UIQrCode>();
    root()->addChild(code);
    code->setCode("https://example.invalid/quelra", 1);
    ASSERT_TRUE(code->getImageTexture());
    const Size textureSize = code->getImageTexture()->getSize();
    EXPECT_GT(textureSize.width(), 0);
    EXPECT_EQ(code->getSize(), textureSize);

    // A border of 4 makes a larger image; a widget with its own size keeps it.
    auto sized = std::make_shared<UIQrCode>();
    root()->addChild(sized);
    sized->setRect(Rect(0, 0, 100, 100));
    sized->setCode("https://example.invalid/quelra", 1);
    // Copied before the border changes, because the next call gives the widget a larger image to
    // compare with.
    const Size small = sized->getImageTexture()->getSize();
    sized->setCodeBorder(4);
    EXPECT_GT(sized->getImageTexture()->getWidth(), small.width());
    EXPECT_EQ(sized->getSize(), Size(100, 100));

    sized->setCode("", 1);
    EXPECT_EQ(sized->getImageTexture(), nullptr);
    EXPECT_EQ(sized->getCode(), "");

    // Only a side that is not positive is taken from the texture; with auto-resize both are.
    struct Case
    {
        Rect rect;
        bool autoResize;
        Size expected;
    };
    // The expected sizes reuse textureSize, so these widgets need the same text and border of 1 as
    // the first one. A 0x50 rectangle gets the texture's width and keeps its height of 50; 100x100
    // is positive on both sides, so only auto-resize can change it.
    for (const auto& c : { Case{ Rect(5, 5, 0, 50), false, Size(textureSize.width(), 50) }, Case{ Rect(5, 5, 50, 0), false, Size(50, textureSize.height()) },
                           Case{ Rect(5, 5, 100, 100), true, textureSize } }) {
        auto widget = std::make_shared<UIQrCode>();
        root()->addChild(widget);
        widget->setRect(c.rect);
        widget->setImageAutoResize(c.autoResize);
        widget->setCode("https://example.invalid/quelra", 1);
        // Comparing the whole rectangle also shows that resizing leaves the top left corner at
        // 5,5.
        EXPECT_EQ(widget->getRect(), Rect(Point(5, 5), c.expected)) << c.rect.width() << "x" << c.rect.height();
    }

    // A "code-border" node applies to the code before it as well as to a later one.
    const auto bordered = std::make_shared<UIQrCode>();
    root()->addChild(bordered);
    bordered->setCode("https://example.invalid/quelra", 4);
    const int width4 = bordered->getImageTexture()->getWidth();
    for (const char* keys : { "  code: https://example.invalid/quelra\n  code-border: 4\n", "  code-border: 4\n  code: https://example.invalid/quelra\n" }) {
        const auto styled = std::dynamic_pointer_cast<UIQrCode>(g_ui.loadUIFromString(std::string("UIQrCode\n") + keys, root()));
        ASSERT_TRUE(styled && styled->getImageTexture()) << keys;
        EXPECT_EQ(styled->getImageTexture()->getWidth(), width4) << keys;
        EXPECT_EQ(styled->getCodeBorder(), 4) << keys;
    }
}

TEST_F(QrCodeTest, ParticlesWidgetAddsOnlyKnownEffects)
{
    auto particles = std::make_shared<UIParticles>();
    root()->addChild(particles);
    particles->addEffect("no-such-effect");
    EXPECT_TRUE(particles->getEffects().empty());
    // A name that fails must not leave an entry in the manager either.
    EXPECT_TRUE(g_particles.getEffects().empty());
}

TEST_F(QrCodeTest, ParticlesWidgetStylesReplacesAndClearsItsEffects)
{
    g_resources.init("particles_widget_test");
    ASSERT_TRUE(g_resources.addSearchPath(VANTOREL_TEST_DATA "/render/particles"));
    // The style's effect key finds "marker" by name, so the import has to come first, and it needs
    // the search path added above.
    ASSERT_TRUE(g_particles.importParticle("marker"));

    const auto widget = std::dynamic_pointer_cast<UIParticles>(
        g_ui.loadUIFromString("UIParticles\n  effect: marker\n  reference-pos: 0.25 1\n", root()));
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->getEffects().size(), 1u);
    EXPECT_EQ(widget->getReferencePos(), PointF(0.25f, 1.f));
    widget->addEffect("marker");
    // One effect came from the style and one from addEffect: the same name twice gives two
    // effects.
    EXPECT_EQ(g_particles.getEffects().size(), 2u);

    // setEffect leaves one; the replaced ones leave the manager.
    widget->setEffect("marker");
    ASSERT_EQ(widget->getEffects().size(), 1u);
    ASSERT_EQ(g_particles.getEffects().size(), 1u);
    // Equal counts alone would not show that both lists hold the same effect.
    EXPECT_EQ(g_particles.getEffects().front(), widget->getEffects().front());
    widget->clearEffects();
    EXPECT_TRUE(widget->getEffects().empty());
    EXPECT_TRUE(g_particles.getEffects().empty());

    g_particles.terminate();
    g_resources.terminate();
}

} // namespace
