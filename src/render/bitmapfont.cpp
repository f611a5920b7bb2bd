/*
 * Turns text into clipped, textured quads and breaks long text into lines. load must run before
 * anything is laid out, because it fills the per-byte size, advance and sheet tables that the rest
 * reads. wrapText works on the string first, then calculateGlyphsPositions gives pen positions and
 * a box size, and forEachGlyphQuad aligns that box in a target and feeds the functions that
 * collect or draw quads. Positions belong to one text and one alignment, so layout and drawing
 * have to be given the same pair.
 */
#include "render/bitmapfont.h"

#include <algorithm>

#include "markup/vovanode.h"
#include "render/coordsbuffer.h"
#include "render/graphics.h"
#include "render/image.h"
#include "render/textdrawqueue.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/stdext_string.h"
#include "runtime/stdext_thread.h"

// Scratch of calculateTextRectSize and drawText. Entries past the current text are left over from
// longer ones, so readers must stop at the text length.
thread_local std::vector<Point> BitmapFont::s_glyphsPositions;
// One width per line of the text being laid out. It is refilled only when an alignment or the box
// size needs it and is stale otherwise.
thread_local std::vector<int> BitmapFont::s_lineWidths;

namespace {

constexpr uint8_t NEWLINE = '\n';

// Covers Hiragana and Katakana, CJK Extension A, the unified ideographs and the Hangul syllables;
// code points above 0xFFFF are not counted.
bool isCJK(uint32_t codePoint)
{
    return (codePoint >= 0x3040 && codePoint <= 0x30FF) || (codePoint >= 0x3400 && codePoint <= 0x4DBF)
        || (codePoint >= 0x4E00 && codePoint <= 0x9FFF) || (codePoint >= 0xAC00 && codePoint <= 0xD7AF);
}

// One element of a text for wrapping: a whole UTF-8 sequence, or a byte taken alone.
struct TextElement
{
    uint32_t codePoint;
    size_t length;
};

// Needs pos below text.size(). The lead byte and the bytes left decide the length: C2 A0 gives
// (0x02 << 6) | 0x20 = 0xA0 with length 2. A cut-off sequence or a stray byte comes back as its
// own value with length 1, so the caller moves on and a lone 0xA0 byte also counts as U+00A0.
TextElement decodeElement(std::string_view text, size_t pos)
{
    // The cast through uint8_t keeps bytes from 0x80 up positive where char is signed; otherwise
    // the mask tests and shifts would work on sign-extended values.
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(text[i])); };
    const uint32_t c = byte(pos);
    const size_t remaining = text.size() - pos;
    if (c < 0x80) return {c, 1};
    if ((c & 0xE0) == 0xC0 && remaining >= 2) return {(c & 0x1F) << 6 | (byte(pos + 1) & 0x3F), 2};
    if ((c & 0xF0) == 0xE0 && remaining >= 3) return {(c & 0x0F) << 12 | (byte(pos + 1) & 0x3F) << 6 | (byte(pos + 2) & 0x3F), 3};
    if ((c & 0xF8) == 0xF0 && remaining >= 4)
        return {(c & 0x07) << 18 | (byte(pos + 1) & 0x3F) << 12 | (byte(pos + 2) & 0x3F) << 6 | (byte(pos + 3) & 0x3F), 4};
    return {c, 1};
}

// Alpha is taken as the last byte of 2 and 4 byte pixels; other formats count as opaque. For x 3,
// y 2 in an image 10 wide with 4 bytes per pixel the index is (2 * 10 + 3) * 4 + 3 = 95.
uint8_t alphaAt(const Image& image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight()) return 0;
    const int bpp = image.getBpp();
    if (bpp != 2 && bpp != 4) return 255;
    const size_t index = (size_t(y) * size_t(image.getWidth()) + size_t(x)) * size_t(bpp) + size_t(bpp - 1);
    return index < image.getPixels().size() ? image.getPixels()[index] : 0;
}

} // namespace

void BitmapFont::load(const VOVANodePtr& fontNode)
{
    const std::string textureFile = stdext::resolve_path(fontNode->at("texture")->value<std::string>(), fontNode->source());
    const Size cellSize = fontNode->at("glyph-size")->value<Size>();
    const int spaceWidth = fontNode->valueAt<int>("space-width", cellSize.width());
    m_glyphHeight = fontNode->at("height")->value<int>();
    m_yOffset = fontNode->valueAt<int>("y-offset", 0);
    m_firstGlyph = fontNode->valueAt<int>("first-glyph", 32);
    m_glyphSpacing = fontNode->valueAt<Size>("spacing", Size(0, 0));

    // Both this function and the width scan divide by the cell width, so it has to be positive
    // before either runs.
    if (cellSize.width() < 1 || cellSize.height() < 1)
        throw stdext::exception("invalid glyph-size {} {}", cellSize.width(), cellSize.height());
    // The table loops start at this index, so a negative value would write before the arrays. A
    // value of 256 or more leaves them with nothing to do.
    if (m_firstGlyph < 0) throw stdext::exception("invalid first-glyph {}", m_firstGlyph);

    m_texture = g_textures.getTexture(textureFile, false);
    // Without a texture the glyph tables stay as they were, and forEachGlyphQuad visits nothing.
    if (!m_texture) return;
    // Rounds down, so a partial column at the right edge holds no glyph. Zero columns must be
    // refused because the cell arithmetic below divides by this number.
    const int columns = m_texture->getWidth() / cellSize.width();
    if (columns < 1) throw stdext::exception("texture '{}' is narrower than one glyph cell", textureFile);
    // Off the render thread the sheet is uploaded at its first draw.
    if (g_graphics.isLoaded() && stdext::getThreadId() == g_mainThreadId) m_texture->create();

    // Heights are set here because the width scan touches widths only. If that scan cannot load
    // the image, the widths stay 0 and those glyphs are skipped when drawing.
    for (int glyph = m_firstGlyph; glyph < 256; ++glyph)
        m_glyphsSize[glyph] = Size(0, m_glyphHeight);
    if (const auto fixedWidth = fontNode->get("fixed-glyph-width")) {
        const int width = fixedWidth->value<int>();
        for (int glyph = m_firstGlyph; glyph < 256; ++glyph)
            m_glyphsSize[glyph].setWidth(width);
    } else {
        calculateGlyphsWidthsAutomatically(textureFile, cellSize);
    }

    // These overrides come after the measuring, which would give a fully transparent space the
    // whole cell width, and before the loop below, which copies the widths into the advances and
    // sheet rectangles.
    m_glyphsSize[' '].setWidth(spaceWidth);
    m_glyphsSize[127].setWidth(1);
    m_glyphsSize[NEWLINE] = Size(1, m_glyphHeight);

    // Cells are numbered row by row from the first glyph. With first glyph 32, 16 columns and 16
    // by 16 cells, 'A' (65) is cell 33, in column 1 of row 2, so its corner is (16, 32). The
    // rectangle takes the font height, not the cell height.
    for (int glyph = m_firstGlyph; glyph < 256; ++glyph) {
        const int cell = glyph - m_firstGlyph;
        const Point cellTopLeft((cell % columns) * cellSize.width(), (cell / columns) * cellSize.height());
        m_glyphsTextureCoords[glyph] = Rect(cellTopLeft, m_glyphsSize[glyph].width(), m_glyphHeight);
        m_glyphsOffset[glyph] = Point(0, 0);
        m_glyphsAdvance[glyph] = m_glyphsSize[glyph].width();
    }
}

// Finds the rightmost column of a cell that holds a visible pixel and makes the width end there:
// with the last visible pixel at x 4 the width is 5. A cell with no visible pixel keeps the full
// cell width.
void BitmapFont::calculateGlyphsWidthsAutomatically(const std::string& imageFile, const Size& cellSize)
{
    const ImagePtr image = Image::load(imageFile);
    if (!image) return;
    const int columns = image->getWidth() / cellSize.width();
    if (columns < 1) return;

    for (int glyph = m_firstGlyph; glyph < 256; ++glyph) {
        const int cell = glyph - m_firstGlyph;
        const int cellLeft = (cell % columns) * cellSize.width();
        const int cellTop = (cell / columns) * cellSize.height();
        // Pixels outside the image are transparent, so only the part of the cell inside it is scanned.
        const int lastX = std::min(cellSize.width(), image->getWidth() - cellLeft) - 1;
        // The sum is made in 64 bits so that a large height from the descriptor cannot overflow
        // before it is cut to the image.
        const int endY = int(std::min<int64_t>(int64_t(cellTop) + m_glyphHeight, image->getHeight()));
        int width = cellSize.width();
        // Going from right to left lets the scan stop at the first column with a visible pixel.
        for (int x = lastX; x >= 0; --x) {
            bool opaque = false;
            for (int y = std::max(cellTop, 0); y < endY && !opaque; ++y)
                opaque = alphaAt(*image, cellLeft + x, y) != 0;
            if (opaque) {
                width = x + 1;
                break;
            }
        }
        m_glyphsSize[glyph].setWidth(width);
    }
}

// Used for multi-byte sequences in wrapText. Since layout draws one glyph per byte, a sequence
// with advances 5 and 6 and spacing 1 measures 5 + 1 + 6 = 12.
int BitmapFont::measureLine(std::string_view line) const
{
    int width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = uint8_t(line[i]);
        if (c < 32) continue;
        width += m_glyphsAdvance[c];
        if (i + 1 < line.size()) width += m_glyphSpacing.width();
    }
    return width;
}

// load fills advances only from the first glyph on, so with first-glyph 33 the space has a size
// but no advance; the size then stands in. Unlike measureLine, this includes the spacing after the
// byte.
int BitmapFont::wrapByteWidth(uint8_t byte) const
{
    const int advance = m_glyphsAdvance[byte];
    return (advance > 0 ? advance : m_glyphsSize[byte].width()) + m_glyphSpacing.width();
}

// Works in two passes: line widths first, since right and centred lines need the widest line
// before their start is known, then the pen positions, stored under the byte index.
void BitmapFont::calculateGlyphsPositions(
    std::string_view text, Fw::AlignmentFlag align, std::vector<Point>& glyphsPositions, Size* textBoxSize) const
{
    if (text.empty()) {
        // Empty text still takes the height of one line, and the positions are left untouched.
        if (textBoxSize) textBoxSize->resize(0, m_glyphHeight + m_yOffset);
        return;
    }
    if (glyphsPositions.size() < text.size()) {
        // To the byte: a long text costs its positions and no room for more (a wrapped text grows by its breaks).
        glyphsPositions.reserve(text.size());
        glyphsPositions.resize(text.size());
    }

    const bool alignRight = (align & Fw::AlignRight) != 0;
    const bool alignCenter = (align & Fw::AlignHorizontalCenter) != 0;
    std::vector<int>& lineWidths = s_lineWidths;
    int maxLineWidth = 0;
    if (alignRight || alignCenter || textBoxSize) {
        // Text without a newline is still one line, so the list starts with one entry. Both passes
        // count newlines alike, which keeps the line index of the second pass inside this list.
        lineWidths.assign(1, 0);
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = uint8_t(text[i]);
            if (c == NEWLINE) {
                lineWidths.push_back(0);
                continue;
            }
            if (c < 32) continue;
            int& lineWidth = lineWidths.back();
            lineWidth += m_glyphsAdvance[c];
            // Spacing goes between glyphs only, not before a newline or after the last byte. With
            // advances 5, 6, 7 and spacing 1, "AB\nC" has line widths 12 and 7.
            if (i + 1 < text.size() && uint8_t(text[i + 1]) != NEWLINE) lineWidth += m_glyphSpacing.width();
            maxLineWidth = std::max(maxLineWidth, lineWidth);
        }
    }

    // Starts are relative to the widest line, not to the target. For widths 12 and 7 the second
    // line starts at 5 when right aligned and at 2 when centred. Left-aligned text must not read
    // lineWidths, which may not have been filled for it.
    const auto lineStartX = [&](size_t line) {
        if (alignRight) return maxLineWidth - lineWidths[line];
        if (alignCenter) return (maxLineWidth - lineWidths[line]) / 2;
        return 0;
    };

    size_t line = 0;
    Point pen(lineStartX(0), 0);
    const int lineAdvance = m_glyphHeight + m_glyphSpacing.height();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = uint8_t(text[i]);
        if (c == NEWLINE) {
            pen.y += lineAdvance;
            pen.x = lineStartX(++line);
        } else if (c >= 32) {
            glyphsPositions[i] = pen;
            pen.x += m_glyphsAdvance[c] + m_glyphSpacing.width();
        }
    }

    // pen.y already holds the line steps above the last line, so no line spacing follows that
    // line. Two lines with glyph height 10, vertical spacing 2 and offset 1 give 12 + 10 + 1 = 23.
    if (textBoxSize) textBoxSize->resize(maxLineWidth, pen.y + m_glyphHeight + m_yOffset);
}

Size BitmapFont::calculateTextRectSize(std::string_view text) const
{
    Size size;
    // The box does not depend on the alignment, so the cheapest one is used. The call overwrites
    // this thread's scratch positions.
    calculateGlyphsPositions(text, Fw::AlignTopLeft, s_glyphsPositions, &size);
    return size;
}

// Clips in two stages: left and top against 0 while the quad is relative to the target, right and
// bottom after the move to screen coordinates. Quads are drawn unscaled, so whatever is cut from
// the destination is cut equally from the source.
template<typename Fn>
void BitmapFont::forEachGlyphQuad(std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align, const Rect& screenCoords,
    const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown, Fn&& fn) const
{
    if (!screenCoords.isValid() || !m_texture) return;
    // Only what can show is visited; a target wholly outside the shown area has nothing to visit.
    const Rect bounds = shown ? screenCoords.intersection(*shown) : screenCoords;
    if (!bounds.isValid()) return;

    // Places the whole box in the target; lines were already aligned within the box. The offset is
    // negative when the text is larger than the target: a box 30 high centred in 20 starts at -5,
    // and the clipping below removes what sticks out.
    Point alignOffset;
    if (align & Fw::AlignBottom)
        alignOffset.y = screenCoords.height() - textBoxSize.height();
    else if (align & Fw::AlignVerticalCenter)
        alignOffset.y = (screenCoords.height() - textBoxSize.height()) / 2;
    if (align & Fw::AlignRight)
        alignOffset.x = screenCoords.width() - textBoxSize.width();
    else if (align & Fw::AlignHorizontalCenter)
        alignOffset.x = (screenCoords.width() - textBoxSize.width()) / 2;

    // The positions may be longer than the text, with stale entries at the end, or shorter when
    // they were not computed for it; neither may be read past its end.
    const size_t count = std::min(text.size(), glyphsPositions.size());
    for (size_t i = 0; i < count; ++i) {
        const auto c = uint8_t(text[i]);
        if (c < 32) continue;
        const Size& glyphSize = m_glyphsSize[c];
        if (glyphSize.width() < 1 || glyphSize.height() < 1) continue;

        Rect dest(glyphsPositions[i] + alignOffset + m_glyphsOffset[c], glyphSize);
        Rect src = m_glyphsTextureCoords[c];
        if (dest.bottom() < 0 || dest.right() < 0) continue;
        if (dest.top() < 0) {
            // The source edge has to move first, because it reads the overhang that the next line
            // resets. A top of -3 moves the source top down by 3.
            src.setTop(src.top() - dest.top());
            dest.setTop(0);
        }
        if (dest.left() < 0) {
            src.setLeft(src.left() - dest.left());
            dest.setLeft(0);
        }

        dest.translate(screenCoords.topLeft());
        if (dest.left() > screenCoords.right() || dest.top() > screenCoords.bottom()) continue;
        if (dest.bottom() > screenCoords.bottom()) {
            // The source goes first here too, while the destination still shows how far it
            // overhangs.
            src.setBottom(src.bottom() - (dest.bottom() - screenCoords.bottom()));
            dest.setBottom(screenCoords.bottom());
        }
        if (dest.right() > screenCoords.right()) {
            src.setRight(src.right() - (dest.right() - screenCoords.right()));
            dest.setRight(screenCoords.right());
        }
        // The shown area only drops whole glyphs; one that straddles its edge is passed on uncut.
        if (shown && !bounds.intersects(dest)) continue;
        fn(i, dest, src);
    }
}

// The sources stay in sheet coordinates, with no atlas shift, unlike those of the two fill
// functions.
BitmapFont::GlyphQuads BitmapFont::getDrawTextCoords(std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align,
    const Rect& screenCoords, const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown) const
{
    GlyphQuads quads;
    forEachGlyphQuad(text, textBoxSize, align, screenCoords, glyphsPositions, shown,
        [&](size_t, const Rect& dest, const Rect& src) { quads.emplace_back(dest, src); });
    return quads;
}

void BitmapFont::fillTextCoords(CoordsBuffer& coords, std::string_view text, const Size& textBoxSize, Fw::AlignmentFlag align,
    const Rect& screenCoords, const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown) const
{
    // Cleared before the visit, so text with nothing to show leaves an empty buffer instead of the
    // previous quads.
    coords.clear();
    const AtlasRegion* region = getAtlasRegion();
    forEachGlyphQuad(text, textBoxSize, align, screenCoords, glyphsPositions, shown, [&](size_t, const Rect& dest, Rect src) {
        // The source is a by-value copy, so the shift stays local. With the region at x 256, a
        // source at x 16 becomes 272.
        if (region) src.translate(region->x, region->y);
        coords.addRect(dest, src);
    });
}

void BitmapFont::fillTextColorCoords(ColorCoords& colorCoords, std::string_view text, const TextColors& textColors, const Size& textBoxSize,
    Fw::AlignmentFlag align, const Rect& screenCoords, const std::vector<Point>& glyphsPositions, const std::optional<Rect>& shown) const
{
    colorCoords.clear();
    if (!screenCoords.isValid() || !m_texture) return;

    const AtlasRegion* region = getAtlasRegion();
    std::vector<std::pair<uint32_t, CoordsBufferPtr>> buffers;
    // Runs that share a colour share a buffer, found by a linear search. The returned pointer
    // stays valid when the vector grows, because only the shared pointers move, not the buffers
    // they own.
    const auto bufferOf = [&](uint32_t packed) -> CoordsBuffer* {
        for (const auto& [rgba, buffer] : buffers) {
            if (rgba == packed) return buffer.get();
        }
        return buffers.emplace_back(packed, std::make_shared<CoordsBuffer>()).second.get();
    };

    // The run index only moves forward, which relies on ascending runs and on glyphs being visited
    // in byte order.
    size_t run = 0;
    // Without runs everything goes into one buffer under the packed colour 0.
    CoordsBuffer* current = bufferOf(textColors.empty() ? 0 : textColors.front().second.rgba());
    forEachGlyphQuad(text, textBoxSize, align, screenCoords, glyphsPositions, shown, [&](size_t index, const Rect& dest, Rect src) {
        if (run + 1 < textColors.size() && int(index) >= textColors[run + 1].first) {
            // Clipped glyphs and control bytes are not visited, so several runs can pass between
            // two visits. With runs at 0, 3 and 5 and a next glyph at 6, the index goes straight
            // to the last run and only its buffer is looked up.
            while (run + 1 < textColors.size() && int(index) >= textColors[run + 1].first)
                ++run;
            current = bufferOf(textColors[run].second.rgba());
        }
        if (region) src.translate(region->x, region->y);
        current->addRect(dest, src);
    });

    colorCoords.reserve(buffers.size());
    for (auto& [rgba, buffer] : buffers) {
        // A buffer can be empty, such as that of the first run when all its glyphs were clipped;
        // it is left out.
        if (!buffer->isEmpty()) colorCoords.emplace_back(Color(rgba), std::move(buffer));
    }
}

void BitmapFont::drawText(std::string_view text, const Rect& screenCoords, const Color& color, Fw::AlignmentFlag align) const
{
    Size textBoxSize;
    // The same alignment goes to both steps: here it aligns the lines within the box, below it
    // places the box in the target.
    calculateGlyphsPositions(text, align, s_glyphsPositions, &textBoxSize);
    forEachGlyphQuad(text, textBoxSize, align, screenCoords, s_glyphsPositions, std::nullopt,
        [&](size_t, const Rect& dest, const Rect& src) { TextDrawQueue::addGlyph(dest, m_texture, src, color); });
}

// Copies the text to the output while remembering the latest place where the line may break. When
// an element does not fit, the break is put back at that place if there is one, otherwise at the
// end of the output.
std::string BitmapFont::wrapText(std::string_view text, int maxWidth, const WrapOptions& options, TextColors* colors) const
{
    // With no usable width the text comes back as it is, soft hyphens and zero-width spaces
    // included.
    if (text.empty() || maxWidth <= 0) return std::string(text);

    constexpr size_t NO_BREAK = std::string::npos;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    int lineWidth = 0;
    // An index into the output, not the input; widthAtBreak is the line's width up to it.
    size_t breakPoint = NO_BREAK;
    int widthAtBreak = 0;
    bool breakShowsHyphen = false;

    // Colour starts are kept in output positions: every byte inserted or dropped moves the starts after it.
    const auto moveColorsFrom = [colors](size_t from) {
        // Callers pass the index just after the inserted byte, so a run starting exactly at the
        // insertion stays and covers that byte. For a newline inserted at 5, a run at 5 stays and
        // one at 6 moves to 7.
        if (colors) {
            for (auto& run : *colors) {
                if (run.first >= int(from)) ++run.first;
            }
        }
    };
    const auto dropColorsAt = [colors](size_t at, size_t length) {
        // Runs that start inside the dropped bytes collapse onto the drop position. With 2 bytes
        // dropped at 4, a run at 5 goes to 4 and one at 9 to 7. Runs may then share a start, and
        // fillTextColorCoords uses the last of them.
        if (colors) {
            for (auto& run : *colors) {
                if (run.first > int(at)) run.first = std::max(int(at), run.first - int(length));
            }
        }
    };
    const auto newLine = [&] {
        out += '\n';
        moveColorsFrom(out.size());
        lineWidth = 0;
        breakPoint = NO_BREAK;
    };
    // A break point with nothing wide before it on the line would only leave an empty line behind.
    const auto hasBreakPoint = [&] { return breakPoint != NO_BREAK && widthAtBreak > 0; };
    // The forced flag matters only when there is no usable break point; it then allows the
    // automatic hyphen.
    const auto breakLine = [&](bool forced) {
        if (hasBreakPoint()) {
            size_t at = breakPoint;
            if (breakShowsHyphen) {
                out.insert(at, 1, '-');
                moveColorsFrom(at + 1);
                ++at;
            }
            out.insert(at, 1, '\n');
            moveColorsFrom(at + 1);
            lineWidth = std::max(0, lineWidth - widthAtBreak);
            breakPoint = NO_BREAK;
            return;
        }
        if (forced && options.hyphens == WrapOptions::HyphensAuto) {
            out += '-';
            moveColorsFrom(out.size());
        }
        newLine();
    };
    // Breaking an empty line makes no room, so anything fits there.
    const auto overflows = [&](int width) { return lineWidth > 0 && lineWidth + width > maxWidth; };
    // Called after a kept character was appended, so a space or hyphen stays at the end of its
    // line. A later opportunity replaces an earlier one.
    const auto setBreakPoint = [&](bool showsHyphen) {
        breakPoint = out.size();
        widthAtBreak = lineWidth;
        breakShowsHyphen = showsHyphen;
    };
    const bool breakWordOrAnywhere
        = options.overflowWrap == WrapOptions::OverflowWrapBreakWord || options.overflowWrap == WrapOptions::OverflowWrapAnywhere;

    // Any other byte below 0x80.
    const auto appendPlainByte = [&](uint8_t byte) {
        const int width = wrapByteWidth(byte);
        if (overflows(width)) {
            // Both branches break the line; the second never adds a hyphen.
            if (hasBreakPoint() || options.wordBreak == WrapOptions::WordBreakAll || breakWordOrAnywhere)
                breakLine(!hasBreakPoint());
            else
                newLine();
        }
        out += char(byte);
        lineWidth += width;
    };

    for (size_t pos = 0; pos < text.size();) {
        // Shortcut for printable ASCII, which needs no decoding. The space and '-' are left out
        // because they set break points.
        if (const auto byte = uint8_t(text[pos]); byte > ' ' && byte < 0x80 && byte != '-') {
            appendPlainByte(byte);
            ++pos;
            continue;
        }
        const TextElement element = decodeElement(text, pos);
        const std::string_view bytes = text.substr(pos, element.length);
        const uint32_t cp = element.codePoint;
        pos += element.length;
        const auto elementWidth = [&] { return element.length == 1 ? wrapByteWidth(uint8_t(cp)) : measureLine(bytes); };

        // No colour start moves here, since this newline was already in the input and the
        // positions account for it.
        if (cp == NEWLINE) {
            out += '\n';
            lineWidth = 0;
            breakPoint = NO_BREAK;
        } else if ((cp == 0xA0 && options.nonBreakingSpace) || (cp == 0x2060 && options.wordJoiner)) {
            const int width = elementWidth();
            if (overflows(width)) breakLine(true);
            out.append(bytes);
            lineWidth += width;
        } else if (cp == 0x200B && options.zeroWidthSpace) {
            // The character leaves the output and only its position remains as a break point, so
            // later colour starts move back by its encoded length, 3 bytes.
            dropColorsAt(out.size(), element.length);
            setBreakPoint(false);
        } else if (cp == 0xAD && options.softHyphen) {
            dropColorsAt(out.size(), element.length);
            // The hyphen appears only if the line is broken here. With HyphensNone the break is
            // still allowed, but nothing is shown.
            setBreakPoint(options.hyphens != WrapOptions::HyphensNone);
        } else if (cp == ' ' || cp == '\t' || cp == '-') {
            // A tab becomes a single space. One byte replaces one byte, so the colour starts stay
            // right.
            const char shown = cp == '-' ? '-' : ' ';
            const int width = wrapByteWidth(uint8_t(shown));
            if (overflows(width)) breakLine(false);
            out += shown;
            lineWidth += width;
            setBreakPoint(false);
        } else if (cp < 0x80) {
            appendPlainByte(uint8_t(cp));
        } else {
            const int width = elementWidth();
            if (overflows(width)) {
                // Does not set a break point; it only decides whether a break without one may take
                // the automatic hyphen.
                const bool breakable = options.overflowWrap == WrapOptions::OverflowWrapAnywhere
                    || options.wordBreak == WrapOptions::WordBreakAll || (!options.keepCJK && isCJK(cp));
                if (options.overflowWrap == WrapOptions::OverflowWrapBreakWord || hasBreakPoint() || breakable)
                    breakLine(!hasBreakPoint());
                else
                    newLine();
            }
            // The sequence is appended whole, so a line break never falls between its bytes.
            out.append(bytes);
            lineWidth += width;
        }
    }
    return out;
}

const AtlasRegion* BitmapFont::getAtlasRegion() const
{
    // Null without a texture or a region; the fill functions then keep sheet coordinates.
    return m_texture ? m_texture->getAtlasRegion() : nullptr;
}
