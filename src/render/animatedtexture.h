#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/texture.h"
#include "runtime/timer.h"

// A texture made of frame textures shown in turn with per-frame delays. Its GL name is the current frame's,
// copied by update(), so binding it binds that frame.
class AnimatedTexture : public Texture
{
public:
    // Asks the foreground pool to be recorded again; installed by the draw pool manager.
    using RedrawRequest = void (*)();
    static void setRedrawRequest(RedrawRequest request);
    // Counts the changes of the frame any animated texture shows (render thread): what an image drawn with one
    // may no longer show. Safe from any thread.
    static const std::atomic<uint64_t>& frameChanges() { return s_frameChanges; }

    AnimatedTexture(const Size& size, const std::vector<ImagePtr>& frames, std::vector<uint16_t> framesDelay, uint16_t numPlays,
        bool buildMipmaps = false, bool compress = false);
    ~AnimatedTexture() override;

    void create() override;
    void buildHardwareMipmaps() override;
    void setSmooth(bool smooth) override;
    void setRepeat(bool repeat) override;
    bool isAnimatedTexture() const override { return true; }
    void allowAtlasCache() override;

    // Render thread, from the texture manager's poll.
    void update();
    // Render thread: back to the first frame and the first play, its delay starting now; the foreground is asked
    // to redraw when another frame showed.
    void restart();
    // The frame for a caller with its own frame index and timer; play counts do not apply.
    TexturePtr get(uint32_t& frameIndex, Timer& timer);
    TexturePtr getCurrentFrame() const;

    size_t getFrameCount() const { return m_frames.size(); }
    uint32_t getCurrentFrameIndex() const { return m_currentFrame.load(std::memory_order_acquire); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

private:
    // Binds as the frame from now on; the hash follows the frame, so that a list drawing this texture differs from
    // one recorded while another frame showed. False when that frame showed already.
    bool showFrame(uint32_t frame);

    static inline std::atomic<uint64_t> s_frameChanges {0};

    uint64_t m_ownHash {0};
    std::vector<TexturePtr> m_frames;
    std::vector<uint16_t> m_framesDelay;
    std::atomic<uint32_t> m_currentFrame {0}; // written by update() on the render thread
    uint32_t m_currentPlay {0};
    uint32_t m_numPlays {0};
    Timer m_animTimer;
    std::atomic<bool> m_finished {false};
};

using AnimatedTexturePtr = std::shared_ptr<AnimatedTexture>;
