#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "render/coordsbuffer.h"
#include "render/drawpooltype.h"
#include "render/matrix.h"
#include "render/painter.h"
#include "runtime/clock.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/spinlock.h"
#include "runtime/timer.h"

class Texture;
class TextureAtlas;
class FrameBuffer;
class PainterShaderProgram;
using TexturePtr = std::shared_ptr<Texture>;
using TextureAtlasPtr = std::shared_ptr<TextureAtlas>;
using FrameBufferPtr = std::shared_ptr<FrameBuffer>;
using CoordsBufferPtr = std::shared_ptr<CoordsBuffer>;

// The order list a draw goes to; lists are drawn first to fifth.
enum class DrawOrder : uint8_t
{
    FIRST = 0,
    SECOND = 1,
    THIRD = 2,
    FOURTH = 3,
    FIFTH = 4,
    LAST = 5
};

// One retained, double-buffered list of draw commands. A recording thread fills it (resetState, drawing calls,
// release); consecutive draws with equal states merge into one coordinate buffer; release publishes the list and
// the render thread swaps it in and executes it. Pools backed by a framebuffer keep their last image and publish
// nothing while the hash of their content is unchanged; the others publish nothing while their list is unchanged
// (the render thread draws its last list again).
class alignas(64) DrawPool
{
public:
    static constexpr size_t STATE_COUNT = 10;
    static constexpr uint16_t FOREGROUND_REFRESH_DELAY = 100;
    static constexpr uint16_t GROUPED_REFRESH_DELAY = 2;
    static constexpr uint16_t SHADER_REFRESH_DELAY = 50;

    using Action = std::function<void()>;

    struct PoolState
    {
        Matrix3 transformMatrix = DEFAULT_MATRIX3;
        float opacity {1.f};
        CompositionMode compositionMode {CompositionMode::Normal};
        BlendEquation blendEquation {BlendEquation::Add};
        Rect clipRect;
        PainterShaderProgram* shaderProgram {nullptr};
        Action action; // the shader's uniform callback
        Color color {Color::white};
        TexturePtr texture;
        uint32_t textureId {0};
        uint16_t textureMatrixId {0};
        uint64_t hash {0};

        // Applies the state to the painter (render thread); a texture given by pointer is created on demand and
        // placed in the pool's atlas when it may be.
        void execute(DrawPool* pool) const;
    };

    // What the draws of an object cover, in pixels before any transform, as a few boxes (right and bottom
    // exclusive) that only ever grow; unbounded for actions and transformed draws. Kept while recording so a
    // draw can join an earlier object of its state across objects it does not overlap.
    struct Coverage
    {
        struct Box
        {
            float left, top, right, bottom;

            bool contains(const Box& other) const
            {
                return (left <= other.left) & (top <= other.top) & (right >= other.right) & (bottom >= other.bottom);
            }
        };
        static constexpr int MAX_BOXES = 4;

        // One array per side, so that the containment test runs over all boxes at once. Slots from count on hold
        // an inverted box (left and top +inf, right and bottom -inf) that contains no box.
        std::array<float, MAX_BOXES> lefts, tops, rights, bottoms;
        uint8_t count {0};
        bool bounded {false};

        Coverage() { clear(); }
        void clear();
        Box box(int index) const { return {lefts[index], tops[index], rights[index], bottoms[index]}; }

        void add(const Box& box)
        {
            // Most draws land inside what is covered already (stacked sprites, glyphs over a background).
            if (bounded && !containsAny(box)) addOutside(box);
        }
        bool overlaps(const Box& box) const;

    private:
        bool containsAny(const Box& box) const
        {
#if defined(__SSE2__)
            static_assert(MAX_BOXES == 4, "one register per side");
            const __m128 horizontal = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(lefts.data()), _mm_set1_ps(box.left)),
                                                 _mm_cmpge_ps(_mm_loadu_ps(rights.data()), _mm_set1_ps(box.right)));
            const __m128 vertical = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(tops.data()), _mm_set1_ps(box.top)),
                                               _mm_cmpge_ps(_mm_loadu_ps(bottoms.data()), _mm_set1_ps(box.bottom)));
            return _mm_movemask_ps(_mm_and_ps(horizontal, vertical)) != 0;
#else
            int inside = 0;
            for (int i = 0; i < MAX_BOXES; ++i)
                inside |= int(lefts[i] <= box.left) & int(tops[i] <= box.top) & int(rights[i] >= box.right) & int(bottoms[i] >= box.bottom);
            return inside != 0;
#endif
        }
        void setBox(int index, const Box& box);
        void addOutside(const Box& box);
    };

    struct DrawObject
    {
        Action action;
        CoordsBufferPtr coords;
        PoolState state;
        Coverage coverage;
        // An action that only sets GL state or the framebuffer's placement: it writes no pixel.
        bool writesNothing {false};
        // An action that writes pixels: equal for two actions that write the same pixels given equal objects around
        // them; 0 when unknown.
        uint64_t actionHash {0};
        // The bind or the release of a temporary framebuffer: the objects between draw into it, and the release
        // draws it back onto the pool at frameDest.
        enum class FrameStep : uint8_t
        {
            None,
            Bind,
            Release
        };
        FrameStep frameStep {FrameStep::None};
        Rect frameDest;
        // The state action that places the pool's image and sets the colour its framebuffer is cleared with: run
        // before the list draws, so that the list is drawn onto its own clearing.
        bool placesImage {false};

        // An action that draws (neither a temporary framebuffer's step nor a state change): it runs in state, the
        // pool's state when it was recorded.
        bool drawsInItsState() const { return action && frameStep == FrameStep::None && !writesNothing; }
    };

    enum class DrawMethodType : uint8_t
    {
        RECT,
        TRIANGLE,
        REPEATED_RECT,
        BOUNDING_RECT,
        UPSIDEDOWN_RECT
    };

    struct DrawMethod
    {
        DrawMethodType type {DrawMethodType::RECT};
        Rect dest;
        Rect src;
        Point a, b, c;
        uint16_t intValue {0};
    };

    using DrawObjectList = std::vector<DrawObject>;

    static std::unique_ptr<DrawPool> create(DrawPoolType type);
    ~DrawPool();
    DrawPool(const DrawPool&) = delete;
    DrawPool& operator=(const DrawPool&) = delete;

    // Recording (the thread that selected the pool).
    void add(const Color& color, const TexturePtr& texture, DrawMethod&& method, const CoordsBufferPtr& coordsBuffer = nullptr);
    // A RECT draw of texture (set) from src to dest (both valid). Joining the last object of its state is done
    // here without a DrawMethod; everything else goes through add.
    void addTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color);
    void addAction(Action action, uint64_t hash = 0);
    // An action that changes GL state and writes no pixel itself.
    void addStateAction(Action action, uint64_t hash = 0);
    // The action that says where the pool's image is drawn and the colour its framebuffer is cleared with
    // (framebuffer pools, once per recording).
    void addImagePlacement(Action action, uint64_t hash);
    // Says that the draw just recorded wrote fully transparent pixels over area, without blending (framebuffer
    // pools): unless a later draw reaches into it, the published image is transparent there.
    void markCleared(const Rect& area);
    // Draws into a temporary framebuffer until its release, which draws it back at dest. Everything drawn into it,
    // whatever its order, stays in it; the whole goes to the order list in use at the bind. A bind left without its
    // release at the end of the recording (endRecording, release, the next resetState) draws nothing, and the
    // pool's lists and state are as before it; a release without its bind does nothing.
    void bindFrameBuffer(const Size& size, const Color& color = Color::white);
    void releaseFrameBuffer(const Rect& dest, uint8_t flags = 0);
    // Closes the current batches: what was recorded so far is drawn before everything after it. Nothing inside a
    // temporary framebuffer.
    void flush();

    void resetState();
    void release();

    // Whether a new recording is wanted now: the last list was taken and the refresh delay has run (or a repaint
    // was asked for).
    bool canRepaint() const;
    // The render thread owes a frame for the pool: it has not taken the published list yet, or the pool is off
    // the screen (hidden or disabled) while the last frame drawn still shows it (a frame begun before it was
    // hidden). The untaken list of a pool off the screen keeps nobody waiting.
    bool hasPendingFrame() const { return isShowing() ? m_frameReady.load(std::memory_order_acquire) : isOnScreen(); }
    // A published list that the render thread has not taken yet, of a pool that is drawn.
    bool hasReadyFrame() const { return isShowing() && m_frameReady.load(std::memory_order_acquire); }
    // Render thread: whether the last frame drawn shows anything of the pool.
    void setOnScreen(bool value) { m_onScreen.store(value, std::memory_order_release); }
    bool isOnScreen() const { return m_onScreen.load(std::memory_order_acquire); }
    // Takes the pool off the screen (neither its list nor its framebuffer is drawn) until its next
    // publication, which is made whatever the content. Safe from any thread.
    void hide()
    {
        m_hidden.store(true, std::memory_order_release);
        repaint();
    }
    bool isHidden() const { return m_hidden.load(std::memory_order_acquire); }
    // Asks for the next recording to be made and published at once, whatever its refresh delay and content hash.
    // Safe from any thread.
    void repaint() { m_repaintRequested.store(true, std::memory_order_release); }
    bool isRepaintRequested() const { return m_repaintRequested.load(std::memory_order_acquire); }

    // Render thread: creates the pool's framebuffer when missing and, for a size of at least 0 by 0, resizes it;
    // a changed size resets its draw rectangles and asks for a repaint. That size is what the pool shows from then on.
    void setFramebuffer(const Size& size);
    // Any thread: the recordings that follow are meant for a framebuffer of this size and show what fits it; the
    // framebuffer itself is resized by an event posted to the render thread (a list published before that event
    // runs is drawn once into the old size).
    void requestFramebufferSize(const Size& size);
    // Render thread: the smoothing of the pool's framebuffer. A texture takes it when it is made: one of the other
    // smoothing is dropped and made again at its size, and the pool is drawn anew.
    void setFramebufferSmooth(bool smooth);

    // State of the current draw.
    void setOpacity(float opacity, bool onlyOnce = false);
    void setClipRect(const Rect& clipRect, bool onlyOnce = false);
    void setCompositionMode(CompositionMode mode, bool onlyOnce = false);
    void setBlendEquation(BlendEquation equation, bool onlyOnce = false);
    void setShaderProgram(PainterShaderProgram* program, bool onlyOnce = false, const Action& action = nullptr);
    void setShaderProgram(const std::shared_ptr<PainterShaderProgram>& program, bool onlyOnce = false, const Action& action = nullptr)
    {
        setShaderProgram(program.get(), onlyOnce, action);
    }
    void resetShaderProgram();
    void resetOnlyOnceParameters()
    {
        if (m_onlyOnceFlags != 0) restoreOnlyOnceParameters();
    }

    float getOpacity() const { return getCurrentState().opacity; }
    const Rect& getClipRect() const { return getCurrentState().clipRect; }
    CompositionMode getCompositionMode() const { return getCurrentState().compositionMode; }
    BlendEquation getBlendEquation() const { return getCurrentState().blendEquation; }
    PainterShaderProgram* getShaderProgram() const { return getCurrentState().shaderProgram; }
    const Matrix3& getTransformMatrix() const { return getCurrentState().transformMatrix; }
    const PoolState& getCurrentState() const { return m_states[m_stateIndex]; }
    // The part of the pool's coordinates that can show now: the clip rectangle within the target the pool is drawn
    // into, which is shown whole (invalid when nothing can). That target is the pool's framebuffer for a framebuffer
    // pool (the foreground's is the window divided by the HUD scale, shown shrunk or stretched over the window) and
    // the window for the others. None, for anything may show, while the pool draws transformed or into a temporary
    // framebuffer, in the map pool (a part of its framebuffer is shown, scaled) and before the target has a size.
    std::optional<Rect> getShownArea() const;

    void scale(float factor);
    // The pixels of the target that a rectangle of the pool's coordinates may cover once drawn under scale(factor):
    // those whose centres lie inside the scaled rectangle or on its edges (which of them a GPU fills is its own).
    static Rect scaledPixels(const Rect& rect, float factor);
    void translate(float x, float y);
    void translate(const Point& point) { translate(float(point.x), float(point.y)); }
    void rotate(float angle);
    void rotate(float x, float y, float angle);
    void rotate(const Point& point, float angle) { rotate(float(point.x), float(point.y), angle); }
    void pushTransformMatrix() { m_transformStack.push_back(getCurrentState().transformMatrix); }
    void popTransformMatrix()
    {
        currentState().transformMatrix = m_transformStack.back();
        m_transformStack.pop_back();
        stateChanged();
    }

    void setDrawOrder(DrawOrder order) { m_drawOrder = order; }
    void resetDrawOrder() { m_drawOrder = DrawOrder::FIRST; }
    DrawOrder getDrawOrder() const { return m_drawOrder; }

    // Sprite pixels to pool pixels, set by the map and light views for their pools.
    void setScaleFactor(float factor) { m_scaleFactor = factor; }
    float getScaleFactor() const { return m_scaleFactor; }

    // Draws of equal state share one object for the whole recording, whatever their order.
    void setAlwaysGroup(bool value) { m_alwaysGroup = value; }
    bool isAlwaysGroup() const { return m_alwaysGroup; }

    // A disabled pool is not drawn and wants no recording.
    void setEnable(bool value) { m_enabled.store(value, std::memory_order_release); }
    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    // Enabled and not hidden: the render thread draws the pool.
    bool isShowing() const { return isEnabled() && !isHidden(); }

    DrawPoolType getType() const { return m_type; }
    bool hasFrameBuffer() const { return m_framebufferBacked.load(std::memory_order_acquire); }
    // Render thread; none until graphics is up.
    const FrameBufferPtr& getFrameBuffer() const { return m_framebuffer; }
    const TextureAtlasPtr& getAtlas() const { return m_atlas; }
    void setAtlas(const TextureAtlasPtr& atlas) { m_atlas = atlas; }

    uint16_t getRefreshDelay() const { return m_refreshDelay; }
    uint16_t getShaderRefreshDelay() const { return m_shaderRefreshDelay; }
    // The shader delay when the pool has none, the smaller when both are set.
    uint16_t getEffectiveRefreshDelay() const;
    Timer& getRefreshTimer() { return m_refreshTimer; }
    int64_t getRefreshTimerElapsed() const { return m_refreshTimer.ticksElapsed(); }

    uint64_t getContentHash() const { return m_currentContentHash; }
    uint64_t getPreviousContentHash() const { return m_previousContentHash; }

    // Recorded and published lists, for the manager and for inspection.
    const DrawObjectList& getObjects(DrawOrder order) const { return m_objects[size_t(order)]; }
    const DrawObjectList& getFlushedObjects() const { return m_objectsFlushed; }
    const DrawObjectList& getReadyObjects() const { return m_objectsReady; }
    const DrawObjectList& getDrawingObjects() const { return m_objectsDraw; }
    size_t getFreeBufferCount() const { return m_freeBuffers.size(); }

    // Around drawing the pool's framebuffer to the screen (render thread).
    // Render thread: the pool pixels that a temporary framebuffer drawn back now may change (invalid: all).
    void setRedrawArea(const Rect& area) { m_redrawArea = area; }

    void onBeforeDraw(Action action) { m_beforeDraw = std::move(action); }
    void onAfterDraw(Action action) { m_afterDraw = std::move(action); }
    const Action& getBeforeDraw() const { return m_beforeDraw; }
    const Action& getAfterDraw() const { return m_afterDraw; }

    // Called on the recording thread after each publication (the render thread's wake-up).
    using PublishListener = void (*)();
    static void setPublishListener(PublishListener listener) { s_publishListener.store(listener, std::memory_order_release); }

    // Anything a recording reads may have changed (logic work ran, a texture finished loading): pools whose
    // last recording came before are recorded again. Safe from any thread.
    static void noteSceneChange() { s_sceneChanges.fetch_add(1, std::memory_order_acq_rel); }
    static uint64_t getSceneChanges() { return s_sceneChanges.load(std::memory_order_acquire); }
    // What the widgets show may have changed: all logic work but the game world's own, which the foreground
    // pool's recordings do not read unless they say so (noteSceneRead). Safe from any thread.
    static void noteInterfaceChange() { s_interfaceChanges.fetch_add(1, std::memory_order_acq_rel); }
    // Recording thread, inside a recording: the recording read what source counts the changes of, so that it is
    // still only while source keeps its value. Nothing outside a recording.
    static void noteRead(const std::atomic<uint64_t>& source);
    // The recording read the game world's model (a widget showing a creature).
    static void noteSceneRead() { noteRead(s_sceneChanges); }
    // Recording thread, around the drawing of one recording: what it read of the time and the scene changes
    // and texture pixel changes it started from.
    void beginRecording();
    void endRecording();
    // Whether a new recording would record what the last one did, so that none is needed at the time now
    // (clock milliseconds): no repaint was asked, nothing it read changed since it began (the scene, or for the
    // foreground pool what the widgets show, texture pixels, what it noted with noteRead), it read no time and
    // the time it named for its next change has not come. Read by the thread that records the pool, after the
    // recording.
    bool isStill(int64_t now) const;
    // The time the last recording named for its next change; none when it named none.
    int64_t getNextChange() const { return m_recordedTime.changesAt; }

    // Render thread: takes the published list into the drawing list; false when none was published. A list not
    // drawn into the framebuffer (drawn false) leaves its image out of date.
    bool takeFrame(bool drawn = true);
    // Render thread: takes a published list of a framebuffer pool without drawing it when it would draw the image
    // the framebuffer holds: republished with the content hash of the last list drawn, no custom shader, and no
    // texture's pixels, nor the frame of an animated texture it draws, changed since that draw. False when there is
    // no such list.
    bool skipUnchangedFrame();
    // Render thread: how many lists takeFrame took so far (the drawing list changes with it).
    uint64_t getTakenFrames() const { return m_takenFrames; }
    // Render thread: where the image of the drawing list is fully transparent (invalid for nowhere known).
    const Rect& getClearedArea() const { return m_drawingClearedArea; }
    // Recording thread, after release: the area the last published list leaves transparent.
    const Rect& getPublishedClearedArea() const { return m_clearedArea; }
    // Render thread: creates the framebuffer object of a framebuffer-backed pool once graphics is up.
    const FrameBufferPtr& ensureFrameBuffer();

    static uint64_t rectHash(const Rect& rect);

private:
    enum OnlyOnceFlag : uint8_t
    {
        OPACITY = 1 << 0,
        CLIP_RECT = 1 << 1,
        SHADER_PROGRAM = 1 << 2,
        COMPOSITION_MODE = 1 << 3,
        BLEND_EQUATION = 1 << 4
    };

    explicit DrawPool(DrawPoolType type);

    PoolState& currentState() { return m_states[m_stateIndex]; }
    DrawObjectList& currentList() { return m_objects[size_t(m_drawOrder)]; }
    DrawObjectList& actionList() { return m_objects[size_t(m_type == DrawPoolType::MAP ? DrawOrder::THIRD : DrawOrder::FIRST)]; }

    void restoreOnlyOnceParameters();
    DrawObject& pushAction(Action action, uint64_t hash, bool writesNothing = false);
    // Every change of the current state, its stack or the temporary framebuffer nesting calls this.
    void stateChanged() { m_stateHashValid = false; }
    // The hash of a draw of the current state with the given texture and colour.
    uint64_t drawStateHash(const Texture* texture, const Color& color);
    // The current state's hash without colour and texture (m_stateHash, m_transformed).
    void rebuildStateHash();
    // Builds the current state's hash and, for framebuffer pools, the content hash.
    void updateHash(const DrawMethod& method, const Texture* texture, const Color& color, const CoordsBuffer* coords);
    void combineContentHash(uint64_t hash);
    // Adds the current draw order to a draw's content hash.
    void addDrawOrder(uint64_t& hash) const;
    // Moves the order lists into the flushed list (flush without marking the content).
    void flushOrderLists();
    static void addCoords(CoordsBuffer& buffer, const DrawMethod& method, const CoordsBuffer* coords);
    // The box a draw covers; false when it cannot be bounded (a transform, no geometry).
    bool drawBox(const DrawMethod& method, const CoordsBuffer* coords, Coverage::Box& box) const;
    // An object of the list, among its last few, with the given state hash that a draw covering box may join:
    // every object after it is bounded and does not overlap box. Null when there is none.
    static DrawObject* findJoinableObject(DrawObjectList& list, uint64_t hash, const Coverage::Box& box);
    CoordsBufferPtr getCoordsBuffer();
    void recycle(DrawObjectList& list);
    void recycle(DrawObject& object);
    // Appends `from` to `to`, joining the seam when their boundary objects share a state; empties `from`.
    void appendWithSeamMerge(DrawObjectList& to, DrawObjectList& from);
    const FrameBufferPtr& getTemporaryFrameBuffer(size_t index);
    // Drops the temporary framebuffers bound and not released, with what was drawn into them.
    void closeUnreleasedFrames();
    void resizeFramebuffer(const Size& size);

    std::atomic<bool> m_enabled {true};
    std::atomic<bool> m_framebufferBacked {false};
    // The size of the framebuffer the recordings are drawn into, as last set or requested; (-1, -1) before.
    std::atomic<Size> m_framebufferTargetSize {Size(-1, -1)};
    bool m_alwaysGroup {false};
    int8_t m_framebufferIndex {-1};
    Rect m_redrawArea;
    uint16_t m_refreshDelay {0};
    uint16_t m_shaderRefreshDelay {0};
    uint8_t m_onlyOnceFlags {0};
    DrawPoolType m_type {DrawPoolType::LAST};
    DrawOrder m_drawOrder {DrawOrder::FIRST};
    bool m_forcePublish {false};
    uint64_t m_framebufferCounter {0};

    struct OnlyOnceValues
    {
        float opacity {1.f};
        BlendEquation blendEquation {BlendEquation::Add};
        CompositionMode compositionMode {CompositionMode::Normal};
        Rect clipRect;
        PainterShaderProgram* shaderProgram {nullptr};
        Action action;
    } m_onlyOnce;

    std::array<PoolState, STATE_COUNT> m_states;
    size_t m_stateIndex {0};
    // The current state's hash without colour and texture, kept until the state changes.
    uint64_t m_stateHash {0};
    bool m_stateHashValid {false};
    bool m_transformed {false};

    Timer m_refreshTimer;
    uint64_t m_previousContentHash {0};
    uint64_t m_currentContentHash {0};
    // The recording, and the last one published, holds an action of unknown hash that may draw: an equal content
    // hash says nothing of what it draws.
    bool m_unknownContent {false};
    bool m_publishedUnknownContent {false};
    // Pools without framebuffer: the fingerprint of the last published list, when it had one.
    uint64_t m_publishedFingerprint {0};
    bool m_publishedComparable {false};

    float m_lastScale {1.f};
    float m_scaleFactor {1.f};

    std::vector<Matrix3> m_transformStack;
    std::vector<FrameBufferPtr> m_temporaryFramebuffers; // render thread

    std::array<DrawObjectList, size_t(DrawOrder::LAST)> m_objects;
    DrawObjectList m_objectsFlushed;
    DrawObjectList m_objectsReady;
    DrawObjectList m_objectsDraw;
    std::vector<CoordsBufferPtr> m_freeBuffers;
    std::unordered_map<uint64_t, CoordsBuffer*> m_groupIndex;

    FrameBufferPtr m_framebuffer; // render thread
    Action m_beforeDraw;
    Action m_afterDraw;
    TextureAtlasPtr m_atlas;

    // A draw marked by markCleared: its order list, its place in it and the area (recording thread); the area
    // it leaves transparent in the recording, and in the ready (under m_lock) and drawing lists.
    struct ClearedMark
    {
        size_t list {0};
        size_t index {0};
        Rect area;
    };
    std::optional<ClearedMark> m_clearedMark;

    // A temporary framebuffer being recorded: the pool's order lists, set aside while the draws into it go to lists
    // of their own, the cleared mark made in them, the order list the whole framebuffer goes to, and its bind.
    // Indexed by the temporary framebuffer index; kept from one recording to the next with their lists' room.
    struct FrameScope
    {
        std::array<DrawObjectList, size_t(DrawOrder::LAST)> outer;
        std::optional<ClearedMark> clearedMark;
        DrawOrder order {DrawOrder::FIRST};
        DrawObject bind;
    };
    std::vector<FrameScope> m_frameScopes;
    Rect m_clearedArea;
    Rect m_readyClearedArea;
    Rect m_drawingClearedArea;
    // The area the mark leaves transparent: invalid when a later draw may reach into it.
    Rect clearedArea() const;

    std::atomic<bool> m_frameReady {false};
    bool m_readyUnchanged {false}; // under m_lock: the ready list shows what the list before it showed
    // Render thread: the framebuffer holds the image of the drawing list, drawn at this count of pixel changes.
    bool m_imageCurrent {false};
    uint64_t m_drawnPixelChanges {0};
    uint64_t m_drawnFrameChanges {0};
    std::atomic<bool> m_repaintRequested {false};
    std::atomic<bool> m_hidden {false};
    std::atomic<bool> m_onScreen {false};
    static inline std::atomic<PublishListener> s_publishListener {nullptr};
    uint64_t m_takenFrames {0};
    static inline std::atomic<uint64_t> s_sceneChanges {0};
    static inline std::atomic<uint64_t> s_interfaceChanges {0};
    // The change counters the recording in progress on this thread read, with the values it saw.
    using Reads = std::vector<std::pair<const std::atomic<uint64_t>*, uint64_t>>;
    static inline thread_local Reads* t_reads {nullptr};
    // Recording thread: the last recording's reads (valid once it ended).
    bool m_recordingComplete {false};
    Clock::TimeUse m_recordedTime;
    Reads m_recordedReads;
    uint64_t m_recordedPixelChanges {0};
    alignas(64) SpinLock m_lock;
};
