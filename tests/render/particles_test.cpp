/*
 * Exercises the particle code from the bottom up: types read from VOVA text, single particles,
 * emitters, affectors, whole systems, and last the manager with files and scripts. A type holds
 * ranges, an emitter draws from them to put particles into a system, and affectors change the
 * particles' velocity step by step. Time is passed in by hand, either as single steps or as
 * absolute times counted from a system's last update, so results do not hang on the real clock.
 * The tests share the global manager, resources and texture cache, which the fixture sets up and
 * clears around them. A particle type has to be registered before an emitter naming it is loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "markup/vovadocument.h"
#include "markup/vovanode.h"
#include "render/painter.h"
#include "render/particle.h"
#include "render/particleaffector.h"
#include "render/particleeffect.h"
#include "render/particleeffecttype.h"
#include "render/particleemitter.h"
#include "render/particlemanager.h"
#include "render/particlesystem.h"
#include "render/particletype.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/clock.h"
#include "runtime/exception.h"
#include "script/luatestfixture.h"

namespace {

// The system's step as a float, for code that is stepped directly. The times noted in the tests
// below put it at 0.0166 s: 180 steps make 2.988 s.
constexpr float DT = static_cast<float>(ParticleSystem::STEP);
constexpr float PI = 3.14159265f;

// The first top-level node of a VOVA text.
VOVANodePtr parseNode(std::string_view text)
{
    std::istringstream in {std::string(text)};
    // The source name ends up in the text of load errors, and ParticleTypeRejectsBadValues
    // searches for it there.
    const auto doc = VOVADocument::parse(in, "inline.qvps");
    // The text must hold at least one top-level node, since front() of an empty list is undefined.
    return doc->children().front();
}

// Errors thrown by load pass through to the caller, which the tests of bad values rely on.
ParticleTypePtr loadType(std::string_view text)
{
    auto type = std::make_shared<ParticleType>();
    type->load(parseNode(text));
    return type;
}

// A particle of a fixed start with the given motion, sizes and colours.
Particle makeParticle(float duration, const PointF& velocity, const Size& startSize, const Size& finalSize,
    std::vector<Color> colors = {Color::white}, std::vector<float> stops = {0.f}, float ignorePhysicsAfter = -1.f)
{
    // Starts at the origin with no acceleration, so movement comes from the velocity alone. The
    // default ignorePhysicsAfter of -1 sets no time at which movement stops.
    return Particle(Point(0, 0), startSize, finalSize, velocity, PointF(0, 0), duration, ignorePhysicsAfter, colors, stops,
        CompositionMode::Normal, nullptr, nullptr);
}

// The globals outlive a single test, so whatever a test imports has to be gone before the next one
// starts. Test files are read from the data directory, while files made up by a test go to a write
// directory of its own.
class ParticlesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_resources.init("particles_test");
        ASSERT_TRUE(g_resources.addSearchPath(VANTOREL_TEST_DATA "/render/particles"));
        ASSERT_TRUE(g_resources.setWriteDir(m_writeDir.str()));
        g_clock.update();
    }

    void TearDown() override
    {
        // Effects and types are dropped first because types hold textures; the resources that
        // files are read through go last.
        g_particles.terminate();
        g_textures.clearCache();
        g_resources.terminate();
    }

    // Imports a particle type `name` with fixed draws, from a file of the write directory.
    void registerDot(const std::string& name, std::string_view extraKeys = {})
    {
        // Zero radius, velocity and acceleration make the random angles irrelevant, and 100 s
        // outlasts the tests that count particles. Keys are applied in file order, so extraKeys
        // override these: "duration: 0.1" after "duration: 100" leaves 0.1.
        std::string text = "Particle\n  name: " + name + "\n  position-radius: 0\n  velocity: 0\n  acceleration: 0\n  duration: 100\n";
        text += extraKeys;
        // Goes through a real file because the manager imports by file name. The import leaves out
        // the .qvps extension, which the manager supplies.
        ASSERT_TRUE(g_resources.writeFileContents("/" + name + ".qvps", text));
        ASSERT_TRUE(g_particles.importParticle("/" + name));
    }

    // Call registerDot("dot") first: loading an emitter whose particle type is not registered
    // throws.
    static std::shared_ptr<ParticleEmitter> makeEmitter(std::string_view keys)
    {
        auto emitter = std::make_shared<ParticleEmitter>();
        emitter->load(parseNode(std::string("Emitter\n  particle-type: dot\n") + std::string(keys)));
        return emitter;
    }

    TempDir m_writeDir;
    // Built before SetUp runs, so it spans the whole test. Tests that need an exact count for a
    // single case open another LogCapture inside their loop.
    LogCapture m_log;
};

// ---------------------------------------------------------------- particle types

TEST_F(ParticlesTest, ParticleTypeDefaults)
{
    const auto type = loadType("Particle\n  name: plain\n");
    EXPECT_EQ(type->getName(), "plain");
    ASSERT_EQ(type->getColors().size(), 1u);
    // Half-transparent white, 128 of 255. The one default colour pairs with the one default stop
    // at 0, so a type that sets neither list passes the check on their lengths.
    EXPECT_EQ(type->getColors()[0], Color(255, 255, 255, 128));
    EXPECT_EQ(type->getColorStops(), std::vector<float> {0.f});
    EXPECT_EQ(type->getTexture(), nullptr);
    EXPECT_EQ(type->getCompositionMode(), CompositionMode::Normal);
    EXPECT_EQ(type->getStartSize(), Size(32, 32));
    EXPECT_EQ(type->getFinalSize(), Size(32, 32));
    EXPECT_FLOAT_EQ(type->getMinSizeMultiplier(), 1.f);
    EXPECT_FLOAT_EQ(type->getMaxSizeMultiplier(), 1.f);
    EXPECT_FLOAT_EQ(type->getMinPositionRadius(), 0.f);
    EXPECT_FLOAT_EQ(type->getMaxPositionRadius(), 3.f);
    EXPECT_FLOAT_EQ(type->getMaxPositionAngle(), 2 * PI);
    EXPECT_FLOAT_EQ(type->getMinVelocity(), 32.f);
    EXPECT_FLOAT_EQ(type->getMaxVelocity(), 64.f);
    EXPECT_FLOAT_EQ(type->getMaxVelocityAngle(), 2 * PI);
    EXPECT_FLOAT_EQ(type->getMinAcceleration(), 32.f);
    EXPECT_FLOAT_EQ(type->getMaxAcceleration(), 64.f);
    EXPECT_FLOAT_EQ(type->getMaxAccelerationAngle(), 2 * PI);
    EXPECT_FLOAT_EQ(type->getMinDuration(), 0.f);
    // Position, velocity, acceleration and lifetime are ranges by default, so a particle of a
    // plain type differs from run to run. That is why registerDot fixes them.
    EXPECT_FLOAT_EQ(type->getMaxDuration(), 10.f);
    EXPECT_FLOAT_EQ(type->getIgnorePhysicsAfter(), -1.f);
}

TEST_F(ParticlesTest, ParticleTypeKeysReadInFileOrder)
{
    const auto type = loadType("Particle\n"
                               "  max-velocity: 5\n"
                               "  velocity: 7\n" // sets both, after max
                               "  min-velocity: 6\n" // later than the pair
                               "  velocity-angle: 90\n"
                               "  max-velocity-angle: 180\n"
                               "  size: 10 12\n"
                               "  final-size: 2 4\n"
                               "  random-size-multiplier: 0.5 2\n"
                               "  duration: 3\n"
                               "  composition-mode: multiply\n"
                               "  colors: #ff0000ff  #00ff00ff\n"
                               "  colors-stops: 0 0.25\n"
                               "  ignore-physics-after: 1.5\n");
    // The last key to touch a bound wins: max becomes 5, velocity makes both 7, then min becomes
    // 6, leaving 6 to 7.
    EXPECT_FLOAT_EQ(type->getMinVelocity(), 6.f);
    EXPECT_FLOAT_EQ(type->getMaxVelocity(), 7.f);
    // Angles are written in degrees and held in radians. 90 sets both bounds to PI / 2, and the
    // later 180 raises the upper one to PI.
    EXPECT_FLOAT_EQ(type->getMinVelocityAngle(), PI / 2);
    EXPECT_FLOAT_EQ(type->getMaxVelocityAngle(), PI);
    // size sets the start and the final size alike; final-size, coming later, replaces the second.
    EXPECT_EQ(type->getStartSize(), Size(10, 12));
    EXPECT_EQ(type->getFinalSize(), Size(2, 4));
    EXPECT_FLOAT_EQ(type->getMinSizeMultiplier(), 0.5f);
    EXPECT_FLOAT_EQ(type->getMaxSizeMultiplier(), 2.f);
    EXPECT_FLOAT_EQ(type->getMinDuration(), 3.f);
    EXPECT_FLOAT_EQ(type->getMaxDuration(), 3.f);
    EXPECT_EQ(type->getCompositionMode(), CompositionMode::Multiply);
    // The doubled space between the two colours in the text must not produce an empty entry.
    EXPECT_EQ(type->getColors(), (std::vector<Color> {Color::red, Color::green}));
    EXPECT_EQ(type->getColorStops(), (std::vector<float> {0.f, 0.25f}));
    EXPECT_FLOAT_EQ(type->getIgnorePhysicsAfter(), 1.5f);

    // An unknown word such as "sideways" gives Normal rather than an error, unlike a bad number or
    // colour.
    const std::pair<const char*, CompositionMode> modes[] = {{"normal", CompositionMode::Normal}, {"multiply", CompositionMode::Multiply},
        {"addition", CompositionMode::Addition}, {"sideways", CompositionMode::Normal}};
    for (const auto& [word, mode] : modes)
        EXPECT_EQ(loadType(std::string("Particle\n  composition-mode: ") + word + "\n")->getCompositionMode(), mode) << word;
}

TEST_F(ParticlesTest, ParticleTypeRejectsBadValues)
{
    // The two lists must have the same length, and a list that is not given keeps its single
    // default entry. Two colours against one stop therefore fail, as do two stops against one
    // colour. The message column holds a fragment: the offending word where the error quotes it,
    // otherwise the source name.
    const struct
    {
        const char* keys;
        const char* message;
    } cases[] = {
        {"  colors: #ffffffff #000000ff\n", "particle colors must be equal to colorstops-1"},
        {"  colors-stops: 0 0.5\n", "particle colors must be equal to colorstops-1"},
        {"  velocity: fast\n", "inline.qvps"},
        {"  colors: #ffffffff notacolour\n", "notacolour"},
        {"  colors-stops: 0 half\n", "half"},
        {"  size: 3 x\n", "inline.qvps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        try {
            loadType(std::string("Particle\n  name: bad\n") + c.keys);
            // Reached when load accepts the bad value; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const stdext::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------- particles

TEST_F(ParticlesTest, ParticleWithZeroDurationFinishesAtFirstUpdate)
{
    // The end of life is tested before anything else is done, so the particle neither moves nor
    // gets a rectangle to draw.
    Particle particle = makeParticle(0.f, PointF(10, 10), Size(4, 4), Size(4, 4));
    particle.update(DT);
    EXPECT_TRUE(particle.hasFinished());
    EXPECT_EQ(particle.getPosition(), PointF(0, 0));
    EXPECT_TRUE(particle.getRect().isNull());
}

TEST_F(ParticlesTest, ParticleMovesUpForPositiveVerticalVelocityAndAccelerates)
{
    Particle particle(Point(5, 5), Size(4, 6), Size(4, 6), PointF(2, 4), PointF(1, -2), 10.f, -1.f, {Color::white}, {0.f},
        CompositionMode::Normal, nullptr, nullptr);
    EXPECT_TRUE(particle.getRect().isNull()); // nothing to draw before the first update
    particle.update(0.5f);
    // The step moves with the old velocity and accelerates afterwards: x = 5 + 2 * 0.5 = 6, then
    // the velocity becomes 2 + 1 * 0.5 = 2.5. The other order would give 6.25. Screen y grows
    // downwards, so the vertical velocity is subtracted: 5 - 4 * 0.5 = 3.
    EXPECT_FLOAT_EQ(particle.getPosition().x, 6.f);
    EXPECT_FLOAT_EQ(particle.getPosition().y, 3.f);
    EXPECT_FLOAT_EQ(particle.getVelocity().x, 2.5f);
    EXPECT_FLOAT_EQ(particle.getVelocity().y, 3.f);
    // Integer position minus integer half size; inclusive corners.
    EXPECT_EQ(particle.getRect(), Rect(Point(4, 0), Point(7, 5)));
    // Uses the velocity the first step left: 6 + 2.5 * 0.5 = 7.25 and 3 - 3 * 0.5 = 1.5.
    particle.update(0.5f);
    EXPECT_FLOAT_EQ(particle.getPosition().x, 7.25f);
    EXPECT_FLOAT_EQ(particle.getPosition().y, 1.5f);
}

TEST_F(ParticlesTest, ParticleSizeGrowthIsWholePixelsPerSecond)
{
    // Going from 32 to 0 in 3 s is -10.67 a second, cut to -10. At 1.5 s that gives 32 - 15 = 17,
    // where the uncut rate would give 16.
    Particle particle = makeParticle(3.f, PointF(0, 0), Size(32, 32), Size(0, 0));
    for (int i = 0; i < 4; ++i)
        particle.update(0.5f); // the fourth update sees 1.5 s
    EXPECT_EQ(particle.getSize(), Size(17, 17));

    Particle stepped = makeParticle(3.f, PointF(0, 0), Size(32, 32), Size(0, 0));
    Size last;
    // Finds the last size shown before the end. That update sees about 2.988 s, so 10 * 2.988 is
    // cut to 29 and 32 - 29 = 3: the cut rate keeps the particle from reaching its final size of
    // 0.
    while (true) {
        stepped.update(DT);
        if (stepped.hasFinished()) break;
        last = stepped.getSize();
    }
    EXPECT_EQ(last, Size(3, 3));

    // Single precision: the duration and the elapsed time are floats, so are both quotient and product.
    struct Case
    {
        const char* name;
        int start;
        int final;
        float duration;
        std::vector<float> steps; // the last update is the one whose size is read
        int expected;
    };
    // In double precision the first two would come out as 9 and 6, because 9.99999978 and
    // 6.99999988 are cut down instead of first rounding to a whole float. The third checks that
    // negative values are cut towards zero: -57.14 to -57, then -28.5 at 0.5 s to -28.
    const Case cases[] = {
        // 1.1 is held as 1.10000002; 11 over it is 9.99999978, whose nearest float is 10.
        {"11 over 1.1 s is 10 a second", 0, 11, 1.1f, {0.5f, 0.5f, 0.5f}, 10},
        // 0.7 is held as 0.699999988; 10 times it is 6.99999988, whose nearest float is 7.
        {"10 a second for 0.7 s", 0, 20, 2.f, {0.7f, 0.5f}, 7},
        {"shrinking 40 over 0.7 s: -57.14 a second", 50, 10, 0.7f, {0.5f, 0.1f}, 50 - 28},
    };
    for (const Case& c : cases) {
        Particle particle = makeParticle(c.duration, PointF(0, 0), Size(c.start, c.start), Size(c.final, c.final));
        for (const float step : c.steps)
            particle.update(step);
        EXPECT_EQ(particle.getSize(), Size(c.expected, c.expected)) << c.name;
    }
}

TEST_F(ParticlesTest, ParticleColourFollowsStops)
{
    const Color from(0.f, 0.f, 0.f, 1.f);
    const Color to(1.f, 0.5f, 0.f, 0.f);
    Particle particle = makeParticle(1.f, PointF(0, 0), Size(1, 1), Size(1, 1), {from, to}, {0.f, 0.5f});

    particle.update(0.25f); // t = 0
    EXPECT_EQ(particle.getColor(), from);
    particle.update(0.25f); // t = 0.25: halfway between the stops
    // 0.25 lies halfway from stop 0 to stop 0.5, so each channel is the mean of both ends: green 0
    // and 0.5 give 0.25, alpha 1 and 0 give 0.5.
    const Color halfway(0.5f, 0.25f, 0.f, 0.5f);
    EXPECT_EQ(particle.getColor(), halfway);
    particle.update(0.25f); // t = 0.5: the first colour is dropped, the colour stays
    EXPECT_EQ(particle.getColor(), halfway);
    // This update sees t = 0.75 with the first colour already dropped, so the remaining colour is
    // used as it is.
    particle.update(0.25f);
    EXPECT_EQ(particle.getColor(), to);
}

// Before its first stop, and between two stops at the same time, a particle keeps its first colour.
TEST_F(ParticlesTest, ParticleColourHoldsTheFirstColourBeforeItsFirstStop)
{
    const Color from(0.5f, 0.5f, 0.5f, 1.f);
    const Color to(1.f, 1.f, 1.f, 0.f);
    // With stops 0.5 and 1, plain interpolation at t = 0.25 would give a factor of (0.25 - 0.5) /
    // 0.5 = -0.5 and overshoot the first colour. With both stops at 0.5 it would divide by zero.
    for (const std::vector<float>& stops : { std::vector<float>{ 0.5f, 1.f }, std::vector<float>{ 0.5f, 0.5f } }) {
        Particle particle = makeParticle(1.f, PointF(0, 0), Size(1, 1), Size(1, 1), {from, to}, stops);
        particle.update(0.25f); // t = 0
        particle.update(0.25f); // t = 0.25
        EXPECT_EQ(particle.getColor(), from) << stops[0] << " " << stops[1];
        // Alpha falls from 1 to 0 here, so a factor of -0.5 would show up as 1.5.
        EXPECT_FLOAT_EQ(particle.getColor().aF(), 1.f);
    }
}

TEST_F(ParticlesTest, ParticleIgnoresPhysicsAfterItsTime)
{
    // Two moving updates of 10 * 0.5 = 5 px each bring x to 10, where it must stay.
    Particle particle = makeParticle(4.f, PointF(10, 0), Size(8, 8), Size(0, 0), {Color::white, Color::black}, {0.f, 1.f}, 1.f);
    for (int i = 0; i < 3; ++i)
        particle.update(0.5f); // moves at 0 and 0.5 s, not at 1 s
    EXPECT_FLOAT_EQ(particle.getPosition().x, 10.f);
    // Size and colour are not part of the physics and carry on. Shrinking by 8 / 4 = 2 px a
    // second, the size is 6 at 1 s and 4 when the fifth update sees 2 s.
    const Size sizeAtOne = particle.getSize();
    const Color colourAtOne = particle.getColor();
    particle.update(0.5f);
    particle.update(0.5f);
    EXPECT_FLOAT_EQ(particle.getPosition().x, 10.f);
    EXPECT_NE(particle.getSize(), sizeAtOne);
    EXPECT_NE(particle.getColor(), colourAtOne);
}

TEST_F(ParticlesTest, WildValuesStayDefined)
{
    // The sizes lie 1 << 30 apart, which still fits an int, but spread over 1e-30 s the growth is
    // about -1e39 a second, more than a float can hold. The velocity is close to the largest float
    // as well. The first update sees 0 s, short of the duration, so it has to work with these
    // values before the particle ends.
    Particle particle(Point(0, 0), Size(1 << 29, 1 << 29), Size(-(1 << 29), 0), PointF(3e38f, -3e38f), PointF(3e38f, 3e38f), 1e-30f, -1.f,
        {Color::white}, {0.f}, CompositionMode::Normal, nullptr, nullptr);
    for (int i = 0; i < 5; ++i)
        particle.update(DT);
    EXPECT_TRUE(particle.hasFinished());
    // Converting NaN or an out-of-range value to int is undefined in C++, so toPixels maps NaN to
    // 0 and clamps large values to 1 << 29, two of which still add up within an int. Fractions are
    // cut towards zero.
    EXPECT_EQ(Particle::toPixels(std::nan("")), 0);
    EXPECT_EQ(Particle::toPixels(1e300), 1 << 29);
    EXPECT_EQ(Particle::toPixels(-2.7), -2);
}

// ---------------------------------------------------------------- emitters

TEST_F(ParticlesTest, EmitterBurstsAfterDelayAtItsRate)
{
    registerDot("dot");
    const auto system = std::make_shared<ParticleSystem>();
    // Three particles every half second. The particles live 100 s and the system itself is not
    // updated, so the count can only grow.
    const auto emitter = makeEmitter("  delay: 0.5\n  burst-rate: 2\n  burst-count: 3\n");

    std::vector<size_t> counts; // after each step
    for (int i = 0; i < 100; ++i) {
        emitter->update(DT, system);
        counts.push_back(system->getParticles().size());
    }
    // Step 31 (0.515 s) is the first past the delay; the next burst comes at step 61 (1.013 s), then step 91.
    EXPECT_EQ(counts[29], 0u);
    // counts[n] is the total after step n + 1. Bursts fall due at 0.5, 1.0 and 1.5 s, counted from
    // the delay. Counted from the first burst at 0.5146 s, the second would be due at 1.0146 s and
    // miss step 61, which ends at 1.0126 s.
    EXPECT_EQ(counts[30], 3u);
    EXPECT_EQ(counts[59], 3u);
    EXPECT_EQ(counts[60], 6u);
    EXPECT_EQ(counts[89], 6u);
    EXPECT_EQ(counts[90], 9u);
    EXPECT_TRUE(emitter->isActive());

    // Reaching the delay is not enough: the elapsed time must pass it.
    const auto exact = makeEmitter("  delay: 0.5\n  burst-count: 1\n");
    const auto waiting = std::make_shared<ParticleSystem>();
    // 0.5 is exact in a float, so the elapsed time equals the delay with no rounding in play.
    exact->update(0.5f, waiting);
    EXPECT_FALSE(exact->isActive());
    EXPECT_TRUE(waiting->getParticles().empty());
    exact->update(0.25f, waiting);
    EXPECT_TRUE(exact->isActive());
    EXPECT_EQ(waiting->getParticles().size(), 1u);

    // An emitter can be active and yet add nothing: bursts fall due throughout, but of zero
    // particles.
    const auto silent = makeEmitter("  burst-count: 0\n  burst-rate: 100\n");
    const auto empty = std::make_shared<ParticleSystem>();
    for (int i = 0; i < 60; ++i)
        silent->update(DT, empty);
    EXPECT_TRUE(silent->isActive());
    EXPECT_TRUE(empty->getParticles().empty());
}

TEST_F(ParticlesTest, EmitterDurationCountsAfterDelay)
{
    registerDot("dot");
    const auto system = std::make_shared<ParticleSystem>();

    // A duration of 0 means no end, not an immediate one; 1000 steps cover 16.6 s.
    const auto endless = makeEmitter("  duration: 0\n  burst-count: 0\n");
    for (int i = 0; i < 1000; ++i)
        endless->update(DT, system);
    EXPECT_FALSE(endless->hasFinished());

    const auto timed = makeEmitter("  duration: 2\n  delay: 1\n  burst-count: 0\n");
    // The end is delay + duration = 3 s. An emitter counts the step being run, whereas an affector
    // goes by the time before it, so the two are not interchangeable in these step counts.
    for (int i = 0; i < 180; ++i) // 2.988 s
        timed->update(DT, system);
    EXPECT_FALSE(timed->hasFinished());
    timed->update(DT, system); // 3.005 s
    EXPECT_TRUE(timed->hasFinished());
}

TEST_F(ParticlesTest, EmitterSpawnsAtItsPositionWithTheTypesDraws)
{
    // These keys come after registerDot's own and replace its zero velocity. A multiplier range of
    // 0.5 to 0.5 leaves nothing to chance.
    registerDot("dot",
        "  velocity: 30\n  velocity-angle: 90\n  size: 10 6\n  random-size-multiplier: 0.5 0.5\n"
        "  colors: #ff0000ff\n  composition-mode: addition\n  ignore-physics-after: 2\n");
    const auto system = std::make_shared<ParticleSystem>();
    const auto emitter = makeEmitter("  position: 40 50\n  burst-count: 2\n");
    emitter->update(DT, system);

    ASSERT_EQ(system->getParticles().size(), 2u);
    for (const auto& particle : system->getParticles()) {
        // The emitter adds particles without moving them, so they still sit exactly at its
        // position despite their velocity.
        EXPECT_EQ(particle->getPosition(), PointF(40, 50));
        // The cosine of a float PI / 2 is not quite zero, hence a tolerance for x; y is 30 * 1.
        EXPECT_NEAR(particle->getVelocity().x, 0.f, 1e-4f);
        EXPECT_FLOAT_EQ(particle->getVelocity().y, 30.f);
        EXPECT_FLOAT_EQ(particle->getDuration(), 100.f);
        EXPECT_FLOAT_EQ(particle->getIgnorePhysicsAfter(), 2.f);
        EXPECT_EQ(particle->getCompositionMode(), CompositionMode::Addition);
        // Size and colour are worked out during an update. The first one sees 0 s and so yields
        // the start size, 10 x 6 halved.
        particle->update(DT);
        EXPECT_EQ(particle->getSize(), Size(5, 3));
        EXPECT_EQ(particle->getColor(), Color::red);
    }
}

TEST_F(ParticlesTest, EmitterScalesSizesInSinglePrecision)
{
    // The multiplier is a float: 0.7 is held as 0.699999988, 1.4 as 1.39999998, 1.8 as 1.79999995 and
    // 0.9 as 0.899999976. A product such as 10 x 0.699999988 = 6.99999988 rounds to the float 7, which
    // is then truncated.
    struct Case
    {
        const char* keys;
        Size start;
        // The size at 1 s of a particle living 2 s: start + trunc((final - start) / 2).
        Size atOneSecond;
    };
    // The case of 7 x 3 by 1.5 shows that sizes are cut and not rounded: 10.5 becomes 10 and 4.5
    // becomes 4.
    const Case cases[] = {
        {"  size: 10 10\n  random-size-multiplier: 0.7 0.7\n", Size(7, 7), Size(7, 7)},
        {"  size: 20 5\n  random-size-multiplier: 1.4 1.4\n", Size(28, 7), Size(28, 7)},
        {"  size: 50 10\n  random-size-multiplier: 1.8 1.8\n", Size(90, 18), Size(90, 18)},
        {"  size: 10 30\n  random-size-multiplier: 0.9 0.9\n", Size(9, 27), Size(9, 27)},
        {"  size: 7 3\n  random-size-multiplier: 1.5 1.5\n", Size(10, 4), Size(10, 4)},
        {"  size: 32 32\n  random-size-multiplier: 0.5 0.5\n", Size(16, 16), Size(16, 16)},
        // The final size too: 20 x 0.7 is 14, grown 7 a second.
        {"  start-size: 0 0\n  final-size: 20 40\n  random-size-multiplier: 0.7 0.7\n", Size(0, 0), Size(7, 14)},
        // 10 x 0.9 = 9 to 30 x 0.9 = 27: 9 a second.
        {"  start-size: 10 10\n  final-size: 30 30\n  random-size-multiplier: 0.9 0.9\n", Size(9, 9), Size(18, 18)},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Imported types stay in the manager until TearDown, so a name of its own keeps one case
        // from meeting another's type.
        const std::string name = "scaled" + std::to_string(index++);
        registerDot(name, std::string("  duration: 2\n") + c.keys);
        const auto system = std::make_shared<ParticleSystem>();
        auto emitter = std::make_shared<ParticleEmitter>();
        emitter->load(parseNode("Emitter\n  particle-type: " + name + "\n  burst-count: 1\n"));
        emitter->update(DT, system);
        ASSERT_EQ(system->getParticles().size(), 1u) << c.keys;
        const auto& particle = system->getParticles().front();
        particle->update(0.5f);
        EXPECT_EQ(particle->getSize(), c.start) << c.keys;
        particle->update(0.5f);
        // An update sizes the particle for the time before it. After two half seconds the size
        // still belongs to 0.5 s, and a step of no length brings it up to 1 s. In the last case
        // that is 9 + 9 * 1 = 18.
        particle->update(0.f);
        EXPECT_EQ(particle->getSize(), c.atOneSecond) << c.keys;
    }
}

TEST_F(ParticlesTest, EmitterNeedsARegisteredParticleType)
{
    // A missing particle-type key and an unregistered name are the same failure and give the same
    // message. No type is registered in this test.
    for (const char* text : {"Emitter\n  burst-count: 1\n", "Emitter\n  particle-type: nothing\n"}) {
        ParticleEmitter emitter;
        try {
            emitter.load(parseNode(text));
            ADD_FAILURE() << text;
        } catch (const stdext::exception& e) {
            EXPECT_STREQ(e.what(), "emitter didn't provide a valid particle type");
        }
    }
}

TEST_F(ParticlesTest, SystemStopsFillingAtItsLimit)
{
    registerDot("dot");
    const auto system = std::make_shared<ParticleSystem>();
    // One step of 0.0166 s makes some 16.6 million bursts of 1000 particles due, so the emitter
    // has to stop at the system's limit instead of working through them. The second update finds
    // the system full and must add nothing.
    const auto emitter = makeEmitter("  burst-count: 1000\n  burst-rate: 1000000000\n");
    emitter->update(DT, system);
    emitter->update(DT, system);
    EXPECT_EQ(system->getParticles().size(), ParticleSystem::MAX_PARTICLES);
}

// ---------------------------------------------------------------- affectors

TEST_F(ParticlesTest, GravityPullsDownFromTheSecondStep)
{
    registerDot("dot");
    const auto system = std::make_shared<ParticleSystem>();
    // At 0.01 bursts a second the next one is 100 s away, which leaves a single particle to
    // follow.
    system->load(parseNode("System\n  Emitter\n    particle-type: dot\n    burst-count: 1\n    burst-rate: 0.01\n"
                           "  GravityAffector\n    delay: 0\n"));
    const double start = system->getLastUpdateTime();

    // Times are set half a step past a whole count, so rounding cannot add or lose a step; this
    // one runs exactly one.
    system->update(start + ParticleSystem::STEP * 1.5);
    ASSERT_EQ(system->getParticles().size(), 1u);
    const Particle& particle = *system->getParticles().front();
    // An affector turns active when the time before the step exceeds its delay. In the first step
    // that time is 0, which does not exceed 0, so gravity has not acted yet.
    EXPECT_FLOAT_EQ(particle.getVelocity().y, 0.f);
    const float firstY = particle.getPosition().y;

    // Each step the affector acts before the particle moves: the step's fall already uses the new velocity.
    for (int steps = 2; steps <= 4; ++steps) {
        system->update(start + ParticleSystem::STEP * (steps + 0.5));
        EXPECT_NEAR(particle.getVelocity().y, -9.8f * DT * (steps - 1), 1e-5f) << steps;
        EXPECT_NEAR(particle.getVelocity().x, 0.f, 1e-5f);
        // After n steps gravity has acted n - 1 times, and the falls add up as 1 + 2 + ... + (n -
        // 1) = (n - 1) * n / 2. For n = 3 that is 3 times 9.8 * DT * DT. The sign is positive
        // because y grows downwards.
        EXPECT_NEAR(particle.getPosition().y - firstY, 9.8f * DT * DT * float((steps - 1) * steps / 2), 1e-5f) << steps;
    }
}

TEST_F(ParticlesTest, AttractionAndRepulsion)
{
    for (const bool repelish : {false, true}) {
        AttractionAffector affector;
        affector.load(
            parseNode(std::string("AttractionAffector\n  position: 100 100\n  repelish: ") + (repelish ? "true" : "false") + "\n"));
        Particle particle = makeParticle(10.f, PointF(0, 0), Size(1, 1), Size(1, 1));
        // Level with the affector's point, so the pull is purely horizontal and y must stay 0.
        particle.setPosition(PointF(0, 100));

        affector.update(DT);
        affector.updateParticle(particle, DT); // not active in its first step
        EXPECT_EQ(particle.getVelocity(), PointF(0, 0));

        affector.update(DT);
        affector.updateParticle(particle, DT);
        affector.updateParticle(particle, DT);
        // updateParticle adds the acceleration once per call, so two calls within one step give
        // twice the default of 32 * DT, towards the point or away from it.
        EXPECT_FLOAT_EQ(particle.getVelocity().x, (repelish ? -2 : 2) * 32.f * DT);
        EXPECT_FLOAT_EQ(particle.getVelocity().y, 0.f);
    }

    AttractionAffector damping;
    // With no acceleration the damping acts alone: 50 percent a second over 0.5 s takes off 25
    // percent, 10 to 7.5 and -20 to -15. The two updates below are needed to make the affector
    // active.
    damping.load(parseNode("AttractionAffector\n  position: 0 0\n  acceleration: 0\n  velocity-reduction-percent: 50\n"));
    damping.update(DT);
    damping.update(DT);
    Particle particle = makeParticle(10.f, PointF(10, -20), Size(1, 1), Size(1, 1));
    // makeParticle starts at the origin, which is also the affector's position; this moves the
    // particle off it.
    particle.setPosition(PointF(3, 4));
    damping.updateParticle(particle, 0.5f);
    EXPECT_FLOAT_EQ(particle.getVelocity().x, 7.5f);
    EXPECT_FLOAT_EQ(particle.getVelocity().y, -15.f);
}

TEST_F(ParticlesTest, AffectorLifetimeAndRanges)
{
    GravityAffector affector;
    // Equal bounds turn the random delay into a fixed 0.1 s, so the steps below can be counted
    // exactly.
    affector.load(parseNode("GravityAffector\n  min-delay: 0.1\n  max-delay: 0.1\n  duration: 0.2\n  angle: 90\n  gravity: 2\n"));
    EXPECT_FLOAT_EQ(affector.getDelay(), 0.1f);
    EXPECT_FLOAT_EQ(affector.getDuration(), 0.2f);
    EXPECT_FLOAT_EQ(affector.getAngle(), PI / 2);
    EXPECT_FLOAT_EQ(affector.getGravity(), 2.f);

    int firstActive = -1;
    int finishedAt = -1;
    for (int step = 1; step <= 40 && finishedAt < 0; ++step) {
        affector.update(DT);
        if (affector.isActive() && firstActive < 0) firstActive = step;
        if (affector.hasFinished()) finishedAt = step;
    }
    // Step 7 starts at 0.0996 s and step 19 at 0.2988 s, both just short of their limits of 0.1
    // and 0.3 s.
    EXPECT_EQ(firstActive, 8); // the elapsed time before the step (0.116 s) exceeds the delay
    EXPECT_EQ(finishedAt, 20); // the elapsed time before the step (0.315 s) reaches delay + duration

    GravityAffector defaults;
    defaults.load(parseNode("GravityAffector\n"));
    EXPECT_FLOAT_EQ(defaults.getDelay(), 0.f);
    // -1 sets no end; the gravity test above runs on this default.
    EXPECT_FLOAT_EQ(defaults.getDuration(), -1.f);
    // 270 degrees points down, as positive vertical velocity means up.
    EXPECT_FLOAT_EQ(defaults.getAngle(), 1.5f * PI);
    EXPECT_FLOAT_EQ(defaults.getGravity(), 9.8f);
}

// ---------------------------------------------------------------- systems

TEST_F(ParticlesTest, SystemRunsWholeStepsAndCarriesTheRemainder)
{
    registerDot("dot");
    const auto system = std::make_shared<ParticleSystem>();
    system->load(parseNode("System\n  Emitter\n    particle-type: dot\n    burst-count: 1\n    burst-rate: 0.01\n"));
    const double start = system->getLastUpdateTime();

    // Less than one step has passed, so nothing runs and the last update time stays put. Moving it
    // on would lose the 0.01 s.
    system->update(start + 0.01);
    EXPECT_TRUE(system->getParticles().empty());
    EXPECT_DOUBLE_EQ(system->getLastUpdateTime(), start);

    system->update(start + 0.05);
    // 0.05 s holds three steps, 0.0498 s, with 0.0002 s carried over. The particle has lived
    // through all three because the step that emits it also updates it.
    ASSERT_EQ(system->getParticles().size(), 1u);
    EXPECT_NEAR(system->getParticles().front()->getElapsedTime(), 3 * DT, 1e-6f);
    EXPECT_NEAR(system->getLastUpdateTime(), start + 0.05 - 0.0002, 1e-9);
}

TEST_F(ParticlesTest, SystemFinishesWhenEmittersAndParticlesAreGone)
{
    registerDot("short", "  duration: 0.1\n");
    const auto system = std::make_shared<ParticleSystem>();
    // The three lifetimes differ so that emitter, affector and particles run out at different
    // steps of one long update. The two unknown nodes are skipped, which the counts below confirm.
    system->load(parseNode("System\n  Emitter\n    particle-type: short\n    duration: 0.05\n    burst-count: 2\n"
                           "  GravityAffector\n    duration: 0.03\n  UnknownAffector\n  Whatever\n"));
    EXPECT_EQ(system->getEmitters().size(), 1u);
    EXPECT_EQ(system->getAffectors().size(), 1u);
    const double start = system->getLastUpdateTime();

    system->update(start + 0.5);
    EXPECT_TRUE(system->getEmitters().empty());
    EXPECT_TRUE(system->getAffectors().empty());
    EXPECT_TRUE(system->getParticles().empty());
    // Running empty does not finish the system within the same update. It takes a later update
    // that has a whole step to run: the 30 steps reach 0.498 s, so 0.51 leaves 0.012 s, too
    // little, while 0.52 leaves 0.022 s.
    EXPECT_FALSE(system->hasFinished());
    system->update(start + 0.51);
    EXPECT_FALSE(system->hasFinished()); // less than a step later
    system->update(start + 0.52);
    EXPECT_TRUE(system->hasFinished());
}

// ---------------------------------------------------------------- files and the manager

TEST_F(ParticlesTest, ImportedEffectAnimatesUntilItEnds)
{
    ASSERT_TRUE(g_particles.importParticle("effects"));
    EXPECT_TRUE(m_log.lines(Fw::LogWarning).empty());
    EXPECT_TRUE(m_log.lines(Fw::LogError).empty());

    const auto effect = g_particles.createEffect("fountain");
    ASSERT_TRUE(effect);
    ASSERT_EQ(effect->getSystems().size(), 1u);
    const auto system = effect->getSystems().front();
    EXPECT_EQ(system->getAffectors().size(), 2u);
    EXPECT_EQ(g_particles.getEffects().size(), 1u);
    EXPECT_EQ(effect->getEffectType(), g_particles.getEffectType("fountain"));

    const double start = system->getLastUpdateTime();
    // poll takes an absolute time and hands it down to the systems, so one and a half steps run
    // exactly one.
    g_particles.poll(start + ParticleSystem::STEP * 1.5);
    ASSERT_EQ(system->getParticles().size(), 3u);
    for (const auto& particle : system->getParticles()) {
        EXPECT_EQ(particle->getSize(), Size(8, 8));
        EXPECT_EQ(particle->getColor(), Color::red);
    }

    // Four bursts per second for half a second: bursts at 0.017, 0.266, 0.266 + 0.25 is past the end.
    g_particles.poll(start + 0.3);
    EXPECT_EQ(system->getParticles().size(), 6u);
    const Particle& first = *system->getParticles().front();
    // Rising makes y smaller: about 60 * 0.3 = 18 px up from 20, less what gravity takes, so being
    // above 10 leaves a wide margin.
    EXPECT_LT(first.getPosition().y, 20.f - 10.f); // rising at 60 px/s against a light gravity
    EXPECT_NEAR(first.getPosition().x, 10.f, 1e-3f);

    g_particles.poll(start + 0.6);
    // The emitter is dropped at the end of its half second, while the system goes on for the
    // particles still alive.
    EXPECT_TRUE(system->getEmitters().empty());
    EXPECT_EQ(system->getParticles().size(), 6u);

    // The particles last a second; the later ones end at about 1.27 s.
    g_particles.poll(start + 1.4);
    EXPECT_TRUE(system->getParticles().empty());
    // Clearing up takes one poll per level: the system notices it is empty, then the effect drops
    // it, then the manager drops the effect. The polls are 0.02 s apart, longer than a step, so
    // the system has a whole step to run when it must notice.
    g_particles.poll(start + 1.42);
    EXPECT_TRUE(system->hasFinished());
    EXPECT_EQ(g_particles.getEffects().size(), 1u);
    g_particles.poll(start + 1.44); // the effect drops the finished system
    EXPECT_TRUE(effect->getSystems().empty());
    g_particles.poll(start + 1.46); // and the manager the empty effect
    EXPECT_TRUE(g_particles.getEffects().empty());
}

TEST_F(ParticlesTest, LaterEffectOfTheSameNameWins)
{
    // The full path with its extension works as well as the bare "effects" used in other tests.
    ASSERT_TRUE(g_particles.importParticle("/effects.qvps"));
    const auto type = g_particles.getEffectType("twice");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->getDescription(), "second");
    EXPECT_EQ(g_particles.getEffectType("fountain")->getDescription(), "Rising dots");

    const auto effect = g_particles.createEffect("twice");
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->getSystems().size(), 1u);
}

TEST_F(ParticlesTest, RemoveEffectAndTerminate)
{
    ASSERT_TRUE(g_particles.importParticle("effects"));
    const auto kept = g_particles.createEffect("fountain");
    const auto removed = g_particles.createEffect("fountain");
    g_particles.removeEffect(removed);
    ASSERT_EQ(g_particles.getEffects().size(), 1u);
    EXPECT_EQ(g_particles.getEffects().front(), kept);

    const double start = removed->getSystems().front()->getLastUpdateTime();
    g_particles.poll(start + 0.1);
    EXPECT_FALSE(kept->getSystems().front()->getParticles().empty());
    // The removed effect is still alive through this test's pointer, but the manager no longer
    // polls it, so its first burst has not come.
    EXPECT_TRUE(removed->getSystems().front()->getParticles().empty());

    g_particles.terminate();
    EXPECT_TRUE(g_particles.getEffects().empty());
    EXPECT_TRUE(g_particles.getEffectsTypes().empty());
    EXPECT_TRUE(g_particles.getParticleTypes().empty());
    EXPECT_EQ(kept->getEffectType()->getName(), "fountain"); // running effects keep their type alive
}

TEST_F(ParticlesTest, CreationFailuresAreLoggedAndGiveNull)
{
    // The import succeeds because emitters are not loaded until an effect is created; mistakes
    // inside them surface in createEffect.
    ASSERT_TRUE(g_particles.importParticle("badeffect"));

    const struct
    {
        const char* name;
        const char* message;
    } cases[] = {
        {"never-imported", "Failed to create effect 'never-imported': effect type not found"},
        {"orphan", "Failed to create effect 'orphan': emitter didn't provide a valid particle type"},
        {"badrate", "badeffect.qvps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so the count of exactly one error leaves out those of earlier
        // cases.
        const LogCapture log;
        EXPECT_EQ(g_particles.createEffect(c.name), nullptr);
        EXPECT_EQ(log.count(Fw::LogError, c.message), 1u);
    }
    // An effect that fails halfway must not stay behind in the manager's list.
    EXPECT_TRUE(g_particles.getEffects().empty());
}

TEST_F(ParticlesTest, ImportFailuresAreLoggedWithTheFileName)
{
    // The messages show the path as the manager completed it, with leading slash and extension.
    // For the last two just the opening is compared, as the rest depends on the cause.
    const struct
    {
        const char* file;
        const char* message;
    } cases[] = {
        {"colorcount", "Could not load particles file /colorcount.qvps: particle colors must be equal to colorstops-1"},
        {"badnumber", "Could not load particles file /badnumber.qvps: "},
        {"absent", "Could not load particles file /absent.qvps: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const LogCapture log;
        EXPECT_FALSE(g_particles.importParticle(c.file));
        EXPECT_EQ(log.count(Fw::LogError, c.message), 1u);
    }
    EXPECT_EQ(g_particles.getParticleTypes().count("uneven"), 0u);
    // Nodes before the failing one stay; the failing one and those after it are not stored.
    EXPECT_EQ(g_particles.getParticleTypes().count("first"), 1u);
    EXPECT_EQ(g_particles.getParticleTypes().count("broken"), 0u);
    EXPECT_EQ(g_particles.getParticleTypes().count("never"), 0u);
}

// Unknown nodes and keys, at every level of the file, are passed over without a word.
TEST_F(ParticlesTest, UnknownKeysAndNodesAreIgnored)
{
    ASSERT_TRUE(g_particles.importParticle("unknownkeys"));
    ASSERT_TRUE(g_particles.getParticleType("plain"));
    EXPECT_EQ(g_particles.getEffectsTypes().size(), 1u);

    const auto effect = g_particles.createEffect("odd");
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->getSystems().front()->getEmitters().size(), 1u);
    EXPECT_EQ(effect->getSystems().front()->getAffectors().size(), 1u);
    // Info is checked too, so a skipped key may not leave even a harmless note.
    for (const Fw::LogLevel level : {Fw::LogInfo, Fw::LogWarning, Fw::LogError})
        EXPECT_EQ(m_log.lines(level), std::vector<std::string>{}) << static_cast<int>(level);
}

TEST_F(ParticlesTest, TexturesThatDoNotLoadLeaveTheTypeUntextured)
{
    // A texture that cannot be loaded costs a warning and not the import; the type is registered
    // without it.
    ASSERT_TRUE(g_particles.importParticle("missingtexture"));
    const auto ghost = g_particles.getParticleType("ghost");
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->getTexture(), nullptr);
    // The warning names the texture as well as the file and line that asked for it.
    EXPECT_EQ(m_log.count(Fw::LogWarning, "'/nowhere/missing.png' in /missingtexture.qvps:3"), 1u);

    ASSERT_TRUE(g_particles.importParticle("textured"));
    const auto textured = g_particles.getParticleType("textured");
    // Both pointers are tested in one assertion, because the checks after it dereference them.
    ASSERT_TRUE(textured && textured->getTexture());
    EXPECT_EQ(textured->getTexture()->getSize(), Size(2, 2));
    EXPECT_EQ(textured->getAnimatedTexture(), nullptr);
}

TEST_F(ParticlesTest, ScriptsSeeTheManagerAndEffectTypes)
{
    g_luaThreadId = -1;
    g_lua.init();
    g_lua.registerSingletonClass("g_particles");
    g_lua.bindSingletonFunction("g_particles", "importParticle", &ParticleManager::importParticle, &g_particles);
    g_lua.bindSingletonFunction("g_particles", "getEffectsTypes", &ParticleManager::getEffectsTypes, &g_particles);
    g_lua.bindSingletonFunction("g_particles", "terminate", &ParticleManager::terminate, &g_particles);
    g_lua.registerClass<ParticleEffectType>();
    g_lua.bindClassMemberFunction<ParticleEffectType>("getName", &ParticleEffectType::getName);
    g_lua.bindClassMemberFunction<ParticleEffectType>("getDescription", &ParticleEffectType::getDescription);

    // Effect types reach Lua as a table keyed by name, so types.fountain finds one directly. The
    // script then clears the manager itself, and the check after it confirms that this was the
    // same global object.
    g_lua.runBuffer("assert(g_particles.importParticle('/effects'))\n"
                    "local types = g_particles.getEffectsTypes()\n"
                    "assert(types.fountain:getName() == 'fountain')\n"
                    "assert(types.fountain:getDescription() == 'Rising dots')\n"
                    "assert(types.twice:getDescription() == 'second')\n"
                    "g_particles.terminate()\n"
                    "assert(next(g_particles.getEffectsTypes()) == nil)\n",
        "=particles");
    EXPECT_TRUE(g_particles.getEffectsTypes().empty());

    // The script's local table is garbage by now but still refers to effect types, so it is
    // collected while Lua is up.
    g_lua.collectGarbage();
    g_lua.terminate();
}

} // namespace
