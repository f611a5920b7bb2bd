// The image layer: one texture stretched, tiled, cropped to the widget's aspect ratio or cut into nine
// slices, with its coordinates cached until the screen rect, the atlas placement or a field changes.
#include "widgets/uiwidget.h"

#include <sstream>

#include "markup/vovanode.h"
#include "render/animatedtexture.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/crypt.h"
#include "runtime/eventdispatcher.h"
#include "runtime/stdext_string.h"
#include "widgets/stylekeys.h"

// Walks the style's children twice: once for the smoothing flag alone, then once for the rest in
// the order they are written, so a later entry wins over an earlier one that sets the same field.
// Tags matching no branch are skipped without complaint.
void UIWidget::parseImageStyle(const VOVANodePtr& styleNode)
{
    if (!hasKeyStartingWith(*styleNode, { "image-" }))
        return;
    // The filtering must be known before a source in the same style is loaded.
    for (const auto& node : styleNode->children()) {
        if (std::string_view(node->tag()) == "image-smooth")
            setImageSmooth(node->value<bool>());
    }

    for (const auto& node : styleNode->children()) {
        const std::string_view tag = node->tag();
        if (tag == "image-source") {
            const auto pieces = stdext::split(node->value<std::string>(), ":");
            const bool base64 = pieces.size() >= 2 && pieces[0] == "base64";
            // A value may carry a prefix before a colon: "base64:QUJD" gives the flag and the
            // source "QUJD", while a plain path is the only piece and is used whole. An empty
            // split counts as "none", which clears the image.
            const std::string source = pieces.empty() ? "none" : (pieces.size() >= 2 ? pieces[1] : pieces[0]);
            if (source.empty() || source == "none")
                setImageSource("", base64);
            else if (base64)
                setImageSource(source, true);
            else
                setImageSource(stdext::resolve_path(source, node->source()), false);
        } else if (tag == "image-offset-x") {
            // The offset and size tags share one imageRect: its top left corner is an offset from
            // the widget's own corner, and its size, if valid, replaces the widget's size when
            // drawing.
            rare().imageRect.setX(node->value<int>());
            invalidateImage();
        } else if (tag == "image-offset-y") {
            rare().imageRect.setY(node->value<int>());
            invalidateImage();
        } else if (tag == "image-offset") {
            rare().imageRect.moveTo(node->value<Point>());
            invalidateImage();
        } else if (tag == "image-width") {
            rare().imageRect.setWidth(node->value<int>());
            invalidateImage();
        } else if (tag == "image-height") {
            rare().imageRect.setHeight(node->value<int>());
            invalidateImage();
        } else if (tag == "image-size") {
            const Size size = node->value<Size>();
            rare().imageRect.resize(size.width(), size.height());
            invalidateImage();
        } else if (tag == "image-rect") {
            rare().imageRect = node->value<Rect>();
            invalidateImage();
        } else if (tag == "image-clip") {
            rare().imageClip = node->value<Rect>();
            invalidateImage();
        } else if (tag == "image-fixed-ratio") {
            setProp(PropImageFixedRatio, node->value<bool>());
            invalidateImage();
        } else if (tag == "image-repeated")
            setImageRepeated(node->value<bool>());
        else if (tag == "image-color") {
            rare().imageColor = node->value<Color>();
            invalidateImage();
        } else if (tag == "image-border-top")
            setImageBorderTop(node->value<int>());
        else if (tag == "image-border-right")
            setImageBorderRight(node->value<int>());
        else if (tag == "image-border-bottom")
            setImageBorderBottom(node->value<int>());
        else if (tag == "image-border-left")
            setImageBorderLeft(node->value<int>());
        else if (tag == "image-border")
            setImageBorder(node->value<int>());
        else if (tag == "image-auto-resize")
            setImageAutoResize(node->value<bool>());
        else if (tag == "image-individual-animation")
            setImageIndividualAnimation(node->value<bool>());
    }
}

// Loads the new texture, restarts its animation and, where the widget has no usable size or
// resizes itself to its image, takes the size from the texture. An empty source drops the texture
// and leaves the widget's rect as it is.
void UIWidget::setImageSource(std::string_view source, bool base64)
{
    invalidateImage();

    if (source.empty()) {
        // Tests the pointer instead of calling rare(), since a widget without that block has no
        // image to clear.
        if (m_rare) {
            m_rare->imageTexture = nullptr;
            m_rare->imageSource.clear();
        }
        return;
    }

    Rare& r = rare();

    if (base64) {
        // Text that is no Base64 gives no bytes, so no texture.
        std::string bytes;
        try {
            bytes = g_crypt.base64Decode(source);
        } catch (const std::exception&) {
        }
        std::stringstream stream(std::move(bytes));
        r.imageTexture = g_textures.loadTexture(stream);
    } else {
        r.imageSource = source;
        r.imageTexture = g_textures.getTexture(r.imageSource, isImageSmooth());
    }
    // A failed load from either branch ends here with a null texture: the rect stays unchanged and
    // drawImage draws nothing.
    if (!r.imageTexture)
        return;

    if (r.imageTexture->isAnimatedTexture()) {
        // With individual animation the frame and timer live in this widget, so they start again
        // from frame 0. Otherwise the queued event holds its own shared pointer, which keeps the
        // texture alive until it runs even if the widget has changed its image by then.
        if (hasProp(PropImageIndividualAnimation)) {
            m_imageAnimatorTimer.restart();
            m_currentFrame = 0;
        } else {
            // The shared animation belongs to the render thread, which advances it.
            g_mainDispatcher.addEvent([animated = std::static_pointer_cast<AnimatedTexture>(r.imageTexture)] { animated->restart(); });
        }
    }

    if (m_rect.isValid() && !isImageAutoResize())
        return;
    Rect rect = m_rect;
    // Each side is decided separately: without auto resize, a widget 0 wide and 40 high given a
    // 64x32 texture becomes 64 wide and stays 40 high. With auto resize it becomes 64x32.
    if (rect.width() < 1 || isImageAutoResize())
        rect.setWidth(r.imageTexture->getWidth());
    if (rect.height() < 1 || isImageAutoResize())
        rect.setHeight(r.imageTexture->getHeight());
    setRect(rect);
}

// Adds one piece to the cached coordinates. Callers give texCoords in the texture's own pixels;
// the parameter is a copy, so moving it leaves the caller's rect alone.
void UIWidget::addImageRect(const Rect& dest, Rect texCoords, bool repeated)
{
    Rare& r = rare();
    // Inside an atlas the texture starts at the region's corner: with a region at (256, 128),
    // texture pixel (10, 0) becomes (266, 128).
    if (r.imageAtlasRegion)
        texCoords.translate(r.imageAtlasRegion->x, r.imageAtlasRegion->y);
    if (!r.imageCoordsBuffer)
        r.imageCoordsBuffer = std::make_shared<CoordsBuffer>();
    if (repeated)
        r.imageCoordsBuffer->addRepeatedRects(dest, texCoords);
    else
        r.imageCoordsBuffer->addRect(dest, texCoords);
}

// Rebuilds the coordinates only when the target rect or atlas placement has changed or a setter
// has invalidated them, then queues the texture with the cached buffer. Texture, colour and
// animation frame are read afresh on every call.
void UIWidget::drawImage(const Rect& screenCoords)
{
    if (!m_rare || !m_rare->imageTexture || !screenCoords.isValid())
        return;
    Rare& r = *m_rare;

    // The cached coordinates include the region's offset, so a new placement makes them stale. The
    // region is stored before the rebuild because addImageRect reads it.
    if (const AtlasRegion* region = r.imageTexture->getAtlasRegion(); region != r.imageAtlasRegion) {
        r.imageAtlasRegion = region;
        invalidateImage();
    }

    // Only the rect is compared here, so code that changes another input of the coordinates must
    // call invalidateImage itself.
    if (r.imageCachedScreenCoords != screenCoords) {
        r.imageCachedScreenCoords = screenCoords;
        // made at the first image drawn: most widgets draw none
        if (r.imageCoordsBuffer)
            r.imageCoordsBuffer->clear();
        else
            r.imageCoordsBuffer = std::make_shared<CoordsBuffer>();

        // For a widget at (100, 50) and an imageRect at (4, 2) sized 32x32, the image lands at
        // (104, 52) with 32x32 pixels. Without a valid imageRect the widget's size is kept and
        // just the offset applies.
        Rect drawRect = screenCoords.translated(r.imageRect.topLeft());
        if (r.imageRect.isValid())
            drawRect.resize(r.imageRect.width(), r.imageRect.height());

        const Size textureSize = r.imageTexture->getSize();
        Rect clipRect = r.imageClip.isValid() ? r.imageClip : Rect(0, 0, textureSize.width(), textureSize.height());

        // Borders take precedence: in this branch the fixed ratio and repeat flags are not looked
        // at.
        if (hasProp(PropImageBordered)) {
            const int top = r.imageBorder.top;
            const int right = r.imageBorder.right;
            const int bottom = r.imageBorder.bottom;
            const int left = r.imageBorder.left;
            // Right and bottom are the last pixels inside the rect, hence the +1 and -1 below.
            // With x from 0 to 99 and borders of 10, the left slice covers 0 to 9, the middle 10
            // to 89 and the right 90 to 99.
            const int dx1 = drawRect.left(), dy1 = drawRect.top(), dx2 = drawRect.right(), dy2 = drawRect.bottom();
            const int tx1 = clipRect.left(), ty1 = clipRect.top(), tx2 = clipRect.right(), ty2 = clipRect.bottom();
            const auto rect = [](int x1, int y1, int x2, int y2) { return Rect(Point(x1, y1), Point(x2, y2)); };

            // Corners keep their size; edges and centre are tiled.
            if ((dx2 - right - dx1 - left + 1) * (dy2 - bottom - dy1 - top + 1) >= 1)
                addImageRect(rect(dx1 + left, dy1 + top, dx2 - right, dy2 - bottom), rect(tx1 + left, ty1 + top, tx2 - right, ty2 - bottom), true);
            addImageRect(rect(dx1, dy1, dx1 + left - 1, dy1 + top - 1), rect(tx1, ty1, tx1 + left - 1, ty1 + top - 1), true);
            // The top edge takes its height from the border and its width from what the corners
            // leave: with borders of 4, a clip 16 wide and a target 100 wide, 8 source pixels are
            // repeated over 92.
            addImageRect(rect(dx1 + left, dy1, dx2 - right, dy1 + top - 1), rect(tx1 + left, ty1, tx2 - right, ty1 + top - 1), true);
            addImageRect(rect(dx2 - right + 1, dy1, dx2, dy1 + top - 1), rect(tx2 - right + 1, ty1, tx2, ty1 + top - 1), true);
            addImageRect(rect(dx1, dy1 + top, dx1 + left - 1, dy2 - bottom), rect(tx1, ty1 + top, tx1 + left - 1, ty2 - bottom), true);
            addImageRect(rect(dx2 - right + 1, dy1 + top, dx2, dy2 - bottom), rect(tx2 - right + 1, ty1 + top, tx2, ty2 - bottom), true);
            addImageRect(rect(dx1, dy2 - bottom + 1, dx1 + left - 1, dy2), rect(tx1, ty2 - bottom + 1, tx1 + left - 1, ty2), true);
            addImageRect(rect(dx1 + left, dy2 - bottom + 1, dx2 - right, dy2), rect(tx1 + left, ty2 - bottom + 1, tx2 - right, ty2), true);
            addImageRect(rect(dx2 - right + 1, dy2 - bottom + 1, dx2, dy2), rect(tx2 - right + 1, ty2 - bottom + 1, tx2, ty2), true);
        } else {
            if (hasProp(PropImageFixedRatio)) {
                // The texture cropped, centred, to the draw rect's aspect ratio.
                const int textureWidth = textureSize.width();
                const int textureHeight = textureSize.height();
                const int drawWidth = drawRect.width();
                const int drawHeight = drawRect.height();
                // Starts again from the whole texture, so an image clip has no effect together
                // with a fixed ratio.
                clipRect = Rect(0, 0, textureWidth, textureHeight);
                // Both sizes serve as divisors below; if either is 0 the whole texture is kept.
                if (drawWidth != 0 && drawHeight != 0) {
                    // The width that matches the target's shape at full texture height. A 200x100
                    // texture drawn at 50x50 needs 50 * 100 / 50 = 100, so 50 pixels are cut from
                    // each side.
                    const int neededWidth = drawWidth * textureHeight / drawHeight;
                    if (neededWidth <= textureWidth) {
                        clipRect = Rect(std::max((textureWidth - neededWidth) / 2, 0), 0, neededWidth, textureHeight);
                    } else {
                        // The texture is too narrow, so height is cut instead. A 200x100 texture
                        // drawn at 300x100 would need a width of 300; the height becomes 100 * 200
                        // / 300 = 66, starting at row 17.
                        const int neededHeight = drawHeight * textureWidth / drawWidth;
                        clipRect = Rect(0, std::max((textureHeight - neededHeight) / 2, 0), textureWidth, neededHeight);
                    }
                }
            }
            addImageRect(drawRect, clipRect, hasProp(PropImageRepeated));
        }
    }

    // A local pointer, so that picking a single frame below does not replace the widget's animated
    // texture.
    TexturePtr texture = r.imageTexture;
    if (texture->isAnimatedTexture() && hasProp(PropImageIndividualAnimation))
        texture = std::static_pointer_cast<AnimatedTexture>(texture)->get(m_currentFrame, m_imageAnimatorTimer);

    DrawPool* pool = g_drawPool.getCurrentPool();
    // The order applies to this one draw and is reset right after it, so that later draws in the
    // same pool do not inherit it.
    pool->setDrawOrder(static_cast<DrawOrder>(m_imageDrawOrder));
    g_drawPool.addTexturedCoordsBuffer(texture, r.imageCoordsBuffer, r.imageColor);
    pool->resetDrawOrder();
}

// The clip is in texture pixels, before any atlas offset. An invalid rect selects the whole
// texture.
void UIWidget::setImageClip(const Rect& clip)
{
    rare().imageClip = clip;
    invalidateImage();
}

void UIWidget::setImageOffsetX(int x)
{
    rare().imageRect.setX(x);
    invalidateImage();
}

void UIWidget::setImageOffsetY(int y)
{
    rare().imageRect.setY(y);
    invalidateImage();
}

void UIWidget::setImageOffset(const Point& pos)
{
    rare().imageRect.moveTo(pos);
    invalidateImage();
}

// The size takes effect in drawImage only when imageRect as a whole is valid; until then the image
// fills the widget's size.
void UIWidget::setImageWidth(int width)
{
    rare().imageRect.setWidth(width);
    invalidateImage();
}

void UIWidget::setImageHeight(int height)
{
    rare().imageRect.setHeight(height);
    invalidateImage();
}

void UIWidget::setImageSize(const Size& size)
{
    rare().imageRect.resize(size.width(), size.height());
    invalidateImage();
}

void UIWidget::setImageRect(const Rect& rect)
{
    rare().imageRect = rect;
    invalidateImage();
}

void UIWidget::setImageColor(const Color& color)
{
    rare().imageColor = color;
    invalidateImage();
}

void UIWidget::setImageFixedRatio(bool fixedRatio)
{
    setProp(PropImageFixedRatio, fixedRatio);
    invalidateImage();
}

void UIWidget::setImageRepeated(bool repeated)
{
    setProp(PropImageRepeated, repeated);
    invalidateImage();
}

// Setting any one side, even to 0, switches drawImage to nine slices; the other sides keep their
// stored values.
void UIWidget::setImageBorderTop(int border)
{
    rare().imageBorder.top = border;
    setProp(PropImageBordered, true);
    invalidateImage();
}

void UIWidget::setImageBorderRight(int border)
{
    rare().imageBorder.right = border;
    setProp(PropImageBordered, true);
    invalidateImage();
}

void UIWidget::setImageBorderBottom(int border)
{
    rare().imageBorder.bottom = border;
    setProp(PropImageBordered, true);
    invalidateImage();
}

void UIWidget::setImageBorderLeft(int border)
{
    rare().imageBorder.left = border;
    setProp(PropImageBordered, true);
    invalidateImage();
}

void UIWidget::setImageBorder(int border)
{
    // All four values are equal, so the order of the sides in the braces does not matter here.
    rare().imageBorder = { border, border, border, border };
    setProp(PropImageBordered, true);
    invalidateImage();
}

// The size of the loaded texture itself, not of the clip or the drawn image, and 0 while there is
// no texture.
int UIWidget::getImageTextureWidth() const { return rareOr().imageTexture ? rareOr().imageTexture->getWidth() : 0; }
int UIWidget::getImageTextureHeight() const { return rareOr().imageTexture ? rareOr().imageTexture->getHeight() : 0; }
