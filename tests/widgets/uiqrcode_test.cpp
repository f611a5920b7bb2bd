#include <gtest/gtest.h>

#include "render/particlemanager.h"
#include "render/texture.h"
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
    const Size small = sized->getImageTexture()->getSize();
    sized->setCodeBorder(4);
    EXPECT_GT(sized->getImageTexture()->getWidth(), small.width());
    EXPECT_EQ(sized->getSize(), Size(100, 100));

    sized->setCode("", 1);
    EXPECT_EQ(sized->getImageTexture(), nullptr);
    EXPECT_EQ(sized->getCode(), "");
}

TEST_F(QrCodeTest, ParticlesWidgetAddsOnlyKnownEffects)
{
    auto particles = std::make_shared<UIParticles>();
    root()->addChild(particles);
    particles->addEffect("no-such-effect");
    EXPECT_TRUE(particles->getEffects().empty());
    EXPECT_TRUE(g_particles.getEffects().empty());
}

} // namespace
