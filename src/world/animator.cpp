/*
 * Loads phase timings from a binary stream or an appearance message and turns clock time into the
 * current phase. Loading has to come first, because it fills the durations that the timing reads.
 * getPhase moves the shared phase by one step at most for an asynchronous animator; a synchronous
 * one that has fallen too far behind is placed by calculateSynchronous from the clock alone.
 * getPhaseAt stands apart: it works from the caller's timer and leaves the shared state untouched.
 */
#include "world/animator.h"

#include <algorithm>
#include <mutex>

#include "assets/proto/appearances.pb.h"
#include "resources/filestream.h"
#include "runtime/clock.h"
#include "runtime/stdext_random.h"
#include "runtime/timer.h"

void Animator::unserialize(int animationPhases, const FileStreamPtr& fin)
{
    m_phaseCount = static_cast<uint16_t>(animationPhases);
    m_asynchronous = fin->getU8() == 0;
    m_loopCount = static_cast<int8_t>(fin->get32());
    m_startPhase = fin->get8();
    m_loopType = 1;

    m_durations.clear();
    m_durations.reserve(m_phaseCount);
    for (int i = 0; i < animationPhases; ++i) {
        const auto minimum = static_cast<uint16_t>(fin->getU32());
        const auto maximum = static_cast<uint16_t>(fin->getU32());
        m_durations.emplace_back(minimum, maximum);
        // Zero means no minimum has been taken yet, so on a fresh animator 300, 100, 200 give 300
        // first, then stay at 100.
        if (m_minDuration == 0 || minimum < m_minDuration)
            m_minDuration = minimum;
    }
    // Comes after the fields above because a negative start phase draws from the phase count.
    m_phase = static_cast<uint8_t>(getStartPhase());
}

void Animator::serialize(const FileStreamPtr& fin) const
{
    // Mirrors the field order and the inverted flag that unserialize reads. The phase count is not
    // written, so the caller has to store it.
    fin->addU8(m_asynchronous ? 0 : 1);
    fin->add32(m_loopCount);
    fin->add8(m_startPhase);
    for (const auto& [minimum, maximum] : m_durations) {
        fin->addU32(minimum);
        fin->addU32(maximum);
    }
}

void Animator::unserializeAppearance(const vantorel::protobuf::appearances::SpriteAnimation& animation)
{
    m_phaseCount = static_cast<uint16_t>(animation.sprite_phase_size());
    m_asynchronous = !animation.synchronized();
    m_loopCount = static_cast<int8_t>(animation.loop_count());
    m_startPhase = static_cast<int8_t>(animation.default_start_phase());
    m_loopType = animation.has_loop_type() ? animation.loop_type() : 0;

    m_durations.clear();
    m_durations.reserve(m_phaseCount);
    for (const auto& phase : animation.sprite_phase())
        m_durations.emplace_back(static_cast<uint16_t>(phase.duration_min()), static_cast<uint16_t>(phase.duration_max()));

    // Phases without timing take the first timed phase's pair; all untimed means 1 ms each.
    const auto untimed = [](const std::pair<uint16_t, uint16_t>& d) { return d.first == 0 && d.second == 0; };
    const auto timed = std::find_if_not(m_durations.begin(), m_durations.end(), untimed);
    // With (0,0), (100,200), (0,0) both gaps become (100,200). A pair with just one zero counts as
    // timed and stays.
    const std::pair<uint16_t, uint16_t> fallback = timed != m_durations.end() ? *timed : std::pair<uint16_t, uint16_t>(1, 1);
    for (auto& duration : m_durations) {
        if (untimed(duration))
            duration = fallback;
    }
    m_phase = static_cast<uint8_t>(getStartPhase());
}

int Animator::randomPhase() const { return m_phaseCount > 0 ? stdext::random_range(0, m_phaseCount - 1) : 0; }

int Animator::getStartPhase() const { return m_startPhase < 0 ? randomPhase() : m_startPhase; }

int Animator::getPhaseDuration(int phase) const
{
    if (phase < 0 || phase >= static_cast<int>(m_durations.size()))
        return 0;
    const auto [minimum, maximum] = m_durations[static_cast<size_t>(phase)];
    return minimum == maximum ? minimum : stdext::random_range(static_cast<int>(minimum), static_cast<int>(maximum));
}

uint16_t Animator::getTotalDuration() const
{
    uint32_t total = 0;
    for (const auto& duration : m_durations)
        total += duration.second;
    // Maxima of 100 and 200 give 300 for a loop count of 0, 1 or below, and 900 for a count of 3.
    return static_cast<uint16_t>(total * static_cast<uint32_t>(m_loopCount >= 2 ? m_loopCount : 1));
}

bool Animator::isComplete() const
{
    std::scoped_lock lock(m_lock);
    return m_finished;
}

int Animator::getPhase()
{
    std::scoped_lock lock(m_lock);
    const int64_t now = g_clock.millis();
    const int64_t elapsed = now - m_lastUpdate;
    // Several calls within one millisecond get the same phase, and a finished animation stays
    // where it stopped.
    if (elapsed == 0 || m_finished)
        return m_phase;

    if (static_cast<int32_t>(elapsed) < static_cast<int32_t>(m_timeLeft)) {
        m_timeLeft = static_cast<uint16_t>(m_timeLeft - elapsed);
        m_lastUpdate = now;
        return m_phase;
    }

    int next;
    // A negative loop count plays back and forth without repeating the end phases: three phases
    // run 0, 1, 2, 1, 0, 1.
    if (m_loopCount < 0) {
        next = m_reversed ? m_phase - 1 : m_phase + 1;
        if (next < 0 || next >= m_phaseCount) {
            next = m_reversed ? m_phase + 1 : m_phase - 1;
            m_reversed = !m_reversed;
        }
    } else {
        next = m_phase + 1;
        if (next >= m_phaseCount) {
            // With a count of 3, the first two wraps raise m_loopsDone to 2 and the third ends the
            // animation on its last phase. A count of 0 skips this block and loops on.
            if (m_loopCount > 0) {
                if (m_loopsDone >= m_loopCount - 1) {
                    m_finished = true;
                    m_lastUpdate = now;
                    return m_phase;
                }
                ++m_loopsDone;
            }
            // Reaching the end while still at phase 0 means there is no second phase to move to,
            // so later calls can return early.
            if (m_phase == 0) {
                m_finished = true;
                m_lastUpdate = now;
                return m_phase;
            }
            next = 0;
        }
    }

    // The time overshot in the old phase is taken from the new one.
    const int64_t remaining = static_cast<int64_t>(m_timeLeft) - elapsed + getPhaseDuration(next);
    // With 50 ms left, 80 elapsed and a next phase of 100 ms, 70 remain. If the delay swallows the
    // next phase too, an asynchronous animator still takes that one step, with 0 left, while a
    // synchronous one is realigned to the clock.
    if (remaining >= 0 || m_asynchronous) {
        m_phase = static_cast<uint8_t>(next);
        m_timeLeft = static_cast<uint16_t>(std::max<int64_t>(remaining, 0));
    } else {
        calculateSynchronous();
    }
    m_lastUpdate = now;
    return m_phase;
}

int Animator::getPhaseAt(Timer& timer, float speed) const
{
    const int64_t elapsed = timer.ticksElapsed();
    int64_t boundary = 0;
    for (int i = 0; i < static_cast<int>(m_durations.size()); ++i) {
        // Two maxima of 100 at speed 2 put the boundaries at 50 and 100, so 70 ms elapsed gives
        // phase 1. The speed has to be above zero.
        boundary = static_cast<int64_t>(static_cast<float>(boundary) + static_cast<float>(m_durations[static_cast<size_t>(i)].second) / speed);
        if (elapsed < boundary)
            return i;
    }
    timer.restart();
    return m_phaseCount - 1;
}

void Animator::setPhase(int phase)
{
    std::scoped_lock lock(m_lock);
    if (phase == m_phase)
        return;
    // A synchronous animator ignores the requested number, since its phase has to follow the
    // clock.
    if (!m_asynchronous) {
        calculateSynchronous();
        return;
    }
    // 255 asks for the first phase and 254 for a random one; both are tested before the range
    // check, which would otherwise send them to the start phase.
    if (phase == 255)
        phase = 0;
    else if (phase == 254)
        phase = randomPhase();
    else if (phase < 0 || phase >= m_phaseCount)
        phase = getStartPhase();
    restartAt(phase);
}

void Animator::resetAnimation()
{
    std::scoped_lock lock(m_lock);
    // Cleared here for both modes, because calculateSynchronous sets only the phase, the time left
    // and the update time.
    m_finished = false;
    m_reversed = false;
    m_loopsDone = 0;
    if (m_asynchronous)
        restartAt(getStartPhase());
    else
        calculateSynchronous();
}

void Animator::restartAt(int phase)
{
    m_phase = static_cast<uint8_t>(phase);
    m_finished = false;
    m_loopsDone = 0;
    m_lastUpdate = g_clock.millis();
    m_timeLeft = static_cast<uint16_t>(getPhaseDuration(phase));
}

void Animator::calculateSynchronous()
{
    int32_t total = 0;
    for (int i = 0; i < m_phaseCount; ++i)
        total += getPhaseDuration(i);

    const int64_t now = g_clock.millis();
    // Fixed phases of 100 and 200 ms total 300, so a clock of 750 gives position 150: phase 1,
    // with 150 ms left. If the total is 0, no phase matches, and the phase and time left keep
    // their values.
    const int64_t position = total != 0 ? now % total : now;
    int64_t start = 0;
    for (int i = 0; i < m_phaseCount; ++i) {
        const int duration = getPhaseDuration(i);
        if (position >= start && position < start + duration) {
            m_phase = static_cast<uint8_t>(i);
            m_timeLeft = static_cast<uint16_t>(start + duration - position);
            break;
        }
        start += duration;
    }
    m_lastUpdate = now;
}
