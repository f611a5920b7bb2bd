#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/color.h"
#include "runtime/geometry.h"

class BitmapFont;
class CoordsBuffer;
class Texture;
class VOVANode;
struct AtlasRegion;
using BitmapFontPtr = std::shared_ptr<BitmapFont>;
using CoordsBufferPtr = std::shared_ptr<CoordsBuffer>;
using TexturePtr = std::shared_ptr<Texture>;
using VOVANodePtr = std::shared_ptr<VOVANode>;

// Colour runs of a coloured text: (first byte index, colour) in ascending order, the first at 0.
using TextColors = std::vector<std::pair<int, Color>>;

// How BitmapFont::wrapText breaks lines; widgets fill it from their text style.
struct WrapOptions
{
    enum WordBreak : int
    {
        WordBreakNormal = 0,
        WordBreakAll = 1,
        WordBreakKeepAll = 2 // wrapped like normal
    };
    enum OverflowWrap : int
    {
        OverflowWrapNormal = 0,
        OverflowWrapBreakWord = 1,
        OverflowWrapAnywhere = 2
    };
    enum Hyphens : int
    {
        HyphensNone = 0,
        HyphensManual = 1, // any value other than none and auto
        HyphensAuto = 2
    };

    int wordBreak {WordBreakNormal};
    int overflowWrap {OverflowWrapBreakWord};
    int hyphens {HyphensManual};
    bool nonBreakingSpace {true}; // U+00A0 keeps its neighbours together
    bool softHyphen {true}; // U+00AD is a break opportunity
    bool zeroWidthSpace {true}; // U+200B is a break opportunity
    bool wordJoiner {true}; // U+2060 keeps its neighbours together
    bool keepCJK {false}; // CJK characters are no break opportunities
};

// A font of up to 256 glyphs indexed by byte value, cut from one texture. Read from a ".qvfont" descriptor
// or built by the TrueType loader. Text is bytes: one byte, one glyph.
//
// Layout and coordinate functions are const and keep scratch data per thread, so several recording threads
// may use one font at once.
class BitmapFont
{
public:
    using GlyphQuads = std::vector<std::pair<Rect, Rect>>; // (destination, source in the sheet)
    using ColorCoords = std::vector<std::pair<Color, CoordsBufferPtr>>;

    explicit BitmapFont(std::string name)
        : m_name(std::move(name))
    {
    }

    // Reads the "Font" node of a descriptor and uploads the sheet when called on the render thread.
    // Throws VOVAException or stdext::exception on a missing key, a bad value or an unusable geometry.
    void load(const VOVANodePtr& fontNode);

    // Pen position of every glyph byte of the text (control bytes keep what their entries held); the vector
    // grows to the text length and never shrinks. The box size when asked for.
    void calculateGlyphsPositions(
        std::string_view text, Fw::AlignmentFlag align, std::vector<Point>& glyphsPositions, Size* textBoxSize = nullptr) const;
    // The box of the text laid out top-left.
    Size calculateTextRectSize(std::string_view text) const;

    // Quads of the visible glyphs inside the target, clipped to it. With a shown area (DrawPool::getShownArea), a
    // glyph wholly outside it is left out: what a text costs to draw is bounded by what can show of it.
    GlyphQuads getDrawTextCoords(std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align, const Rect& screenCoords,
        const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown = std::nullopt) const;
    // Clears the buffer and adds the quads; the sources address the atlas layer once the sheet is there.
    void fillTextCoords(CoordsBuffer& coords, std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align,
        const Rect& screenCoords, const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown = std::nullopt) const;
    // One buffer per distinct colour of the runs (entries in no defined order).
    void fillTextColorCoords(ColorCoords& colorCoords, std::string_view text, const TextColors& textColors, const Size& textBoxSize,
        Fw::AlignmentFlag align, const Rect& screenCoords, const std::vector<Point>& glyphsPositions,
        const std::optional<Rect>& shown = std::nullopt) const;

    // Records the text into the calling thread's current draw pool; only inside a recording.
    void drawText(std::string_view text, const Rect& screenCoords, const Color& color, Fw::AlignmentFlag align = Fw::AlignTopLeft) const;

    // The text with line breaks (and hyphens) inserted so that lines fit maxWidth where they can; the colour
    // runs are moved to follow the inserted and dropped bytes.
    std::string wrapText(std::string_view text, int maxWidth, const WrapOptions& options = {}, TextColors* colors = nullptr) const;

    // The sheet's region in the atlas of the calling thread's pool, once it is there.
    const AtlasRegion* getAtlasRegion() const;

    const std::string& getName() const { return m_name; }
    int getGlyphHeight() const { return m_glyphHeight; }
    int getFirstGlyph() const { return m_firstGlyph; }
    int getYOffset() const { return m_yOffset; }
    const Size& getGlyphSpacing() const { return m_glyphSpacing; }
    const TexturePtr& getTexture() const { return m_texture; }
    const std::array<Rect, 256>& getGlyphsTextureCoords() const { return m_glyphsTextureCoords; }
    const std::array<Size, 256>& getGlyphsSize() const { return m_glyphsSize; }
    const std::array<Point, 256>& getGlyphsOffset() const { return m_glyphsOffset; }
    const std::array<int, 256>& getGlyphsAdvance() const { return m_glyphsAdvance; }

private:
    friend class TTFLoader;

    // Width of one line without the spacing after its last byte.
    int measureLine(std::string_view line) const;
    // Width that wrapping counts for one byte taken alone.
    int wrapByteWidth(uint8_t byte) const;
    void calculateGlyphsWidthsAutomatically(const std::string& imageFile, const Size& cellSize);
    // Visits the clipped quad of every drawable glyph: fn(byte index, destination, source).
    template<typename Fn>
    void forEachGlyphQuad(std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align, const Rect& screenCoords,
        const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown, Fn&& fn) const;

    std::string m_name;
    int m_glyphHeight {0};
    int m_firstGlyph {32};
    int m_yOffset {0};
    Size m_glyphSpacing;
    TexturePtr m_texture;
    std::array<Rect, 256> m_glyphsTextureCoords {};
    std::array<Size, 256> m_glyphsSize {};
    std::array<Point, 256> m_glyphsOffset {};
    std::array<int, 256> m_glyphsAdvance {};

    static thread_local std::vector<Point> s_glyphsPositions;
    static thread_local std::vector<int> s_lineWidths;
};
