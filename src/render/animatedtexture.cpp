/*
 * Presents a list of frame textures as one texture whose GL name and hash are those of the frame
 * now showing. The render thread calls update, which advances the frame when its delay has passed,
 * and showFrame then publishes the new id and hash. The frame index is atomic because the
 * recording thread reads it through getCurrentFrame. Callers that want their own playback use get
 * with their own index and timer.
 */
#include "render/animatedtexture.h"

#include "runtime/eventdispatcher.h"

namespace {

std::atomic<AnimatedTexture::RedrawRequest> g_redrawRequest {nullptr};

} // namespace

void AnimatedTexture::setRedrawRequest(RedrawRequest request)
{
    g_redrawRequest.store(request);
}

AnimatedTexture::AnimatedTexture(const Size& size, const std::vector<ImagePtr>& frames, std::vector<uint16_t> framesDelay,
    uint16_t numPlays, bool buildMipmaps, bool compress)
{
    // Taken before any frame is shown, because showFrame later overwrites m_hash and needs a
    // stable base for this animation.
    m_ownHash = hash();
    // If the size is refused, m_frames stays empty, a state the other methods check for or simply
    // loop over.
    if (!setupSize(size)) return;

    m_frames.reserve(frames.size());
    for (const ImagePtr& image : frames)
        m_frames.push_back(std::make_shared<Texture>(image, buildMipmaps, compress));

    setFlag(hasMipmaps, buildMipmaps);
    m_framesDelay = std::move(framesDelay);
    m_numPlays = numPlays;
    m_animTimer.restart();
}

AnimatedTexture::~AnimatedTexture()
{
    // The GL name is the current frame's, which deletes it itself.
    setId(0);
}

void AnimatedTexture::create()
{
    // The current frame stands for all: if it already has a GL name, nothing is done, otherwise
    // every frame is created.
    if (m_frames.empty() || m_frames[m_currentFrame.load(std::memory_order_relaxed)]->getId() != 0) return;
    for (const TexturePtr& frame : m_frames)
        frame->create();
}

void AnimatedTexture::buildHardwareMipmaps()
{
    if (hasMipmap()) return;
    setFlag(hasMipmaps, true);
    // The event holds its own copy of the frame pointers, so the frames stay alive even if this
    // object is destroyed before the event runs.
    g_mainDispatcher.addEvent([frames = m_frames] {
        for (const TexturePtr& frame : frames)
            frame->buildHardwareMipmaps();
    });
}

void AnimatedTexture::setSmooth(bool value)
{
    setFlag(smooth, value);
    g_mainDispatcher.addEvent([frames = m_frames, value] {
        for (const TexturePtr& frame : frames)
            frame->setSmooth(value);
    });
}

void AnimatedTexture::setRepeat(bool value)
{
    setFlag(repeat, value);
    g_mainDispatcher.addEvent([frames = m_frames, value] {
        for (const TexturePtr& frame : frames)
            frame->setRepeat(value);
    });
}

void AnimatedTexture::allowAtlasCache()
{
    for (const TexturePtr& frame : m_frames)
        frame->allowAtlasCache();
}

void AnimatedTexture::update()
{
    if (m_finished.load(std::memory_order_relaxed) || m_frames.empty()) return;

    // Only this (render) thread writes the frame index; the recording thread reads it.
    uint32_t frame = m_currentFrame.load(std::memory_order_relaxed);
    // With no id yet, the first call skips the timing and just shows the current frame.
    if (getId() != 0) {
        // A frame without a delay entry gets 0 and so advances on the next update.
        const int64_t delay = frame < m_framesDelay.size() ? m_framesDelay[frame] : 0;
        if (m_animTimer.ticksElapsed() < delay) return;

        m_animTimer.restart();
        if (++frame >= m_frames.size()) {
            frame = 0;
            // Zero plays means endless looping. With 2 plays of 3 frames, the second wrap to frame
            // 0 sets the finished flag, so frame 0 stays on show.
            if (m_numPlays != 0 && ++m_currentPlay >= m_numPlays) m_finished.store(true, std::memory_order_release);
        }
        m_currentFrame.store(frame, std::memory_order_release);
    }

    showFrame(frame);

    if (const RedrawRequest request = g_redrawRequest.load()) request();
}

void AnimatedTexture::restart()
{
    m_animTimer.restart();
    m_currentFrame = 0;
    m_currentPlay = 0;
    m_finished = false;
    if (m_frames.empty() || getId() == 0 || !showFrame(0)) return;
    if (const RedrawRequest request = g_redrawRequest.load()) request();
}

bool AnimatedTexture::showFrame(uint32_t frame)
{
    const uint32_t id = m_frames[frame]->getId();
    // Never a frame's own hash: a draw of a frame texture must not join a draw of this one, which binds whatever
    // frame shows when the list is drawn.
    uint64_t shown = m_frames[frame]->hash() + 0x9e3779b97f4a7c15ULL;
    shown ^= shown >> 31;
    shown = m_ownHash ^ shown * 0xbf58476d1ce4e5b9ULL;
    // If neither id nor hash changed, the frame-change counter stays put and restart asks for no
    // redraw.
    if (id == getId() && shown == hash()) return false;
    setId(id);
    m_hash.store(shown, std::memory_order_release);
    s_frameChanges.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

TexturePtr AnimatedTexture::get(uint32_t& frameIndex, Timer& timer)
{
    if (m_frames.empty()) return nullptr;
    if (frameIndex >= m_frames.size()) frameIndex = 0;

    const int64_t delay = frameIndex < m_framesDelay.size() ? m_framesDelay[frameIndex] : 0;
    // One call moves at most one frame, however much time has passed, and restarts the caller's
    // timer.
    if (timer.ticksElapsed() >= delay) {
        timer.restart();
        if (++frameIndex >= m_frames.size()) frameIndex = 0;
    }
    return m_frames[frameIndex];
}

TexturePtr AnimatedTexture::getCurrentFrame() const
{
    return m_frames.empty() ? nullptr : m_frames[m_currentFrame.load(std::memory_order_acquire)];
}
