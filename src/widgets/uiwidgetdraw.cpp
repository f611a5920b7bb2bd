// Widget drawing: the recursion over the tree with clipping, rotation and opacity, the widget's own
// layers in their fixed order, and the background, icon and border with their setters.
#include "widgets/uiwidget.h"

#include <algorithm>

#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "widgets/uilayout.h"
#include "widgets/uimanager.h"

namespace {

// Degrees to radians with pi taken at single precision.
constexpr double DEGREES_TO_RADIANS = 0.017453293005625408;
// One step of an 8-bit alpha, 1/255 or about 0.0039, still lies above this limit.
constexpr float MIN_DRAWN_ALPHA = 0.003f;

// Five order lists: values past the last one go to it.
uint8_t clampDrawOrder(uint8_t order) { return std::min<uint8_t>(order, 4); }

// A single-axis alignment is completed with centring on the other axis.
Fw::AlignmentFlag completeAlignment(Fw::AlignmentFlag align)
{
    // Left becomes left plus vertical centre, and top becomes top plus horizontal centre. Zero,
    // meaning no alignment, stays zero.
    int value = align;
    if (value != 0 && (value & (Fw::AlignLeft | Fw::AlignRight | Fw::AlignHorizontalCenter)) == 0)
        value |= Fw::AlignHorizontalCenter;
    if (value != 0 && (value & (Fw::AlignTop | Fw::AlignBottom | Fw::AlignVerticalCenter)) == 0)
        value |= Fw::AlignVerticalCenter;
    return static_cast<Fw::AlignmentFlag>(value);
}

} // namespace

// Draws the widget and then its subtree. The clipping flag and the rotation are read once into
// locals, so that whatever is set or pushed here is also undone at the end, even if either changes
// during drawing.
void UIWidget::draw(const Rect& visibleRect, DrawPoolType drawPane)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;

    const bool clipping = isClipping();
    Rect oldClipRect;
    if (clipping) {
        oldClipRect = pool->getClipRect();
        pool->setClipRect(visibleRect);
    }
    const float rotation = rareOr().rotation;
    if (rotation != 0.f) {
        // Pushed before the widget's own layers and popped after the children, so the whole
        // subtree turns with the widget around its centre.
        pool->pushTransformMatrix();
        pool->rotate(static_cast<float>((m_rect.left() + m_rect.right()) / 2), static_cast<float>((m_rect.top() + m_rect.bottom()) / 2),
                     static_cast<float>(rotation * DEGREES_TO_RADIANS));
    }

    drawSelf(drawPane);

    if (!m_children.empty()) {
        // Children are confined to the padding area, while the widget's own layers above were
        // clipped to the visible rectangle alone; background and border may therefore cover the
        // padding.
        if (clipping)
            pool->setClipRect(visibleRect.intersection(getPaddingRect()));
        drawChildren(visibleRect, drawPane);
    }

    if (rotation != 0.f)
        pool->popTransformMatrix();
    if (clipping)
        pool->setClipRect(oldClipRect);
}

void UIWidget::drawChildren(const Rect& visibleRect, DrawPoolType drawPane)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    for (const auto& child : m_children) {
        if (!child || !child->isExplicitlyVisible() || child->m_opacity <= MIN_DRAWN_ALPHA || child->m_display == DisplayType::None)
            continue;
        // Outside HTML a child without a valid rectangle is skipped together with its subtree. An
        // HTML child goes on to the overlap test.
        if (!child->isOnHtml() && !child->m_rect.isValid())
            continue;

        Rect childVisibleRect = visibleRect.intersection(child->m_rect);
        if (!childVisibleRect.isValid()) {
            // A child outside the visible area may still have descendants inside it. With visible
            // overflow it is drawn with the parent's visible rectangle; any other mode skips the
            // subtree.
            if (m_overflow != OverflowType::Visible)
                continue;
            childVisibleRect = visibleRect;
        }

        // The lower opacity wins; opacities are not multiplied down the tree.
        const float oldOpacity = pool->getOpacity();
        if (child->m_opacity < oldOpacity)
            pool->setOpacity(child->m_opacity);

        child->draw(childVisibleRect, drawPane);

        // The box is added after the child, so it is not hidden beneath it; yellow marks the child
        // with the focus state.
        if (drawPane == DrawPoolType::FOREGROUND && g_ui.isDrawingDebugBoxes())
            g_drawPool.addBoundingRect(child->m_rect, child->hasState(Fw::FocusState) ? Color::yellow : Color::green, 1);

        // The next sibling must start from the parent's opacity. Under a parent at 0.5, a child at
        // 0.8 is drawn at 0.5 and one at 0.3 at 0.3, and the pool then returns to 0.5.
        pool->setOpacity(oldOpacity);
    }
}

// Adds the layers from back to front: background, image, icon, text, border. The shader is set for
// all of them and reset at the end, so it does not carry over to the children or siblings drawn
// next.
void UIWidget::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;

    const bool shaded = hasShader();
    if (shaded)
        g_drawPool.getCurrentPool()->setShaderProgram(rareOr().shader);

    if (m_backgroundColor.aF() > MIN_DRAWN_ALPHA)
        drawBackground(m_rect);
    drawImage(m_rect);
    drawIcon(m_rect);
    drawText(m_rect);
    drawBorder(m_rect);

    if (shaded)
        g_drawPool.resetShaderProgram();
}

void UIWidget::drawBackground(const Rect& screenCoords)
{
    if (m_backgroundColor.aF() <= 0.f)
        return;

    const Rect& backgroundRect = rareOr().backgroundRect;
    Rect drawRect = screenCoords;
    // The position of the background rectangle is an offset from the widget, and its size counts
    // only when it is valid. For a 200 by 80 widget at (100, 50), an offset of (5, 5) alone gives
    // 200 by 80 at (105, 55); with a size of 20 by 10 it gives 20 by 10 there.
    drawRect.translate(backgroundRect.topLeft());
    if (backgroundRect.isValid())
        drawRect.resize(backgroundRect.width(), backgroundRect.height());

    DrawPool* pool = g_drawPool.getCurrentPool();
    pool->setDrawOrder(static_cast<DrawOrder>(m_backgroundDrawOrder));
    g_drawPool.addFilledRect(drawRect, m_backgroundColor);
    // The order belongs to the pool, so it is reset before another layer is added.
    pool->resetDrawOrder();
}

// Draws up to four filled strips inside the widget's rectangle, with colours stored as top, right,
// bottom, left. Edges are inclusive, hence the 1 in the sums: a top border of 2 at y 10 covers
// rows 10 and 11. A side with width 0 or less is skipped.
void UIWidget::drawBorder(const Rect& screenCoords)
{
    const Rect& s = screenCoords;
    const Color* const borderColor = rareOr().borderColor;
    DrawPool* pool = g_drawPool.getCurrentPool();
    pool->setDrawOrder(static_cast<DrawOrder>(m_borderDrawOrder));
    if (m_borderWidth.top > 0)
        g_drawPool.addFilledRect(Rect(Point(s.left(), s.top()), Point(s.right(), s.top() + m_borderWidth.top - 1)), borderColor[0]);
    if (m_borderWidth.right > 0)
        g_drawPool.addFilledRect(Rect(Point(s.right() - m_borderWidth.right + 1, s.top()), Point(s.right(), s.bottom())), borderColor[1]);
    if (m_borderWidth.bottom > 0)
        g_drawPool.addFilledRect(Rect(Point(s.left(), s.bottom() - m_borderWidth.bottom + 1), Point(s.right(), s.bottom())),
                                 borderColor[2]);
    if (m_borderWidth.left > 0)
        g_drawPool.addFilledRect(Rect(Point(s.left(), s.top()), Point(s.left() + m_borderWidth.left - 1, s.bottom())), borderColor[3]);
    pool->resetDrawOrder();
}

void UIWidget::drawIcon(const Rect& screenCoords)
{
    if (!m_rare || !m_rare->icon)
        return;
    const Rare& r = *m_rare;

    Rect drawRect;
    // A valid icon rectangle sets size and position relative to the widget, and the alignment is
    // then ignored. Otherwise the size comes from the clip, and the icon is aligned or centred.
    if (r.iconRect.isValid()) {
        drawRect = r.iconRect.translated(screenCoords.topLeft());
    } else {
        drawRect.resize(r.iconClip.width(), r.iconClip.height());
        if (r.iconAlign != Fw::AlignNone) {
            drawRect.alignIn(screenCoords, completeAlignment(r.iconAlign));
        } else {
            // Centres with integer halves: a widget from x 0 to 99 and a clip from 0 to 15 give 49
            // - 7 = 42.
            drawRect.moveTo((screenCoords.left() + screenCoords.right()) / 2 - (r.iconClip.right() - r.iconClip.left()) / 2,
                            (screenCoords.top() + screenCoords.bottom()) / 2 - (r.iconClip.bottom() - r.iconClip.top()) / 2);
        }
    }
    // The offset is added in all three cases, on top of rectangle, alignment or centring.
    drawRect.translate(r.iconOffset);

    DrawPool* pool = g_drawPool.getCurrentPool();
    pool->setDrawOrder(static_cast<DrawOrder>(m_iconDrawOrder));
    g_drawPool.addTexturedRect(drawRect, r.icon, r.iconClip, r.iconColor);
    pool->resetDrawOrder();
}

void UIWidget::setShader(std::string_view name)
{
    if (name.empty()) {
        if (m_rare)
            m_rare->shader = nullptr;
        return;
    }
    // The posted lookup holds the widget weakly: a widget gone by then is left alone.
    std::string shaderName(name.substr(0, name.find('\0')));
    // The event owns a copy of the name, because the characters behind the view may be gone when
    // it runs.
    g_dispatcher.addEvent([weak = std::weak_ptr<UIWidget>(asUIWidget()), shaderName = std::move(shaderName)] {
        const auto self = weak.lock();
        if (!self || self->isDestroyed())
            return;
        self->rare().shader = g_shaders.getShader(shaderName);
    });
}

void UIWidget::setIcon(const std::string& iconFile)
{
    // The new icon is in place only after the event has run. The captured pointer keeps the object
    // alive until then, but the widget may have been destroyed meanwhile, hence the check.
    g_dispatcher.addEvent([self = asUIWidget(), iconFile] {
        if (self->isDestroyed())
            return;
        Rare& r = self->rare();
        r.icon = iconFile.empty() ? nullptr : g_textures.getTexture(iconFile, false);
        // Without a valid clip the whole texture is shown. A valid clip is kept, whether set by
        // the caller or by an earlier icon.
        if (r.icon && !r.iconClip.isValid())
            r.iconClip = Rect(0, 0, r.icon->getWidth(), r.icon->getHeight());
        self->repaint();
    });
}

// Changes the widget's colour and recolours the ranges that equal the old base colour. With the
// base white and ranges white, red, white, setting green gives green, red, green. A group
// explicitly given the base colour is indistinguishable from plain text and changes too.
void UIWidget::setColor(const Color& color)
{
    if (color.rgba() == m_color.rgba())
        return;

    if (!textOr().colors.empty()) {
        TextState& state = *m_textState;
        // The plain parts of a coloured text follow the widget's colour.
        for (auto* ranges : { &state.colors, &state.drawColors }) {
            for (auto& [position, rangeColor] : *ranges) {
                if (rangeColor == state.baseColor)
                    rangeColor = color;
            }
        }
        // The new base has to be stored, or the next colour change would find no matching ranges.
        state.baseColor = color;
        // The cached coordinates go along with the colours they were built for.
        state.colorCoordsBuffer.clear();
        if (state.coordsBuffer)
            state.coordsBuffer->clear();
        state.cachedScreenCoords = {};
    }
    m_color = color;
    repaint();
}

// Holds back layout updates until the deferred event, which enables them again and runs one layout
// for all changes made in between. The flag makes further calls before that event do nothing, so
// disabling and enabling stay paired.
void UIWidget::disableUpdateTemporarily()
{
    if (hasProp(PropDisableUpdateTemporarily) || !m_layout)
        return;
    m_flags |= PropDisableUpdateTemporarily;
    m_layout->disableUpdates();
    g_dispatcher.deferEvent([self = asUIWidget()] {
        // The layout is looked up again, as the widget may have lost it since the event was
        // queued.
        if (self->m_layout) {
            self->m_layout->enableUpdates();
            self->updateLayout();
        }
        self->m_flags &= ~PropDisableUpdateTemporarily;
    });
}

void UIWidget::setBackgroundColor(const Color& color)
{
    m_backgroundColor = color;
    repaint();
}

void UIWidget::setBackgroundOffsetX(int x)
{
    rare().backgroundRect.setX(x);
    repaint();
}

void UIWidget::setBackgroundOffsetY(int y)
{
    rare().backgroundRect.setY(y);
    repaint();
}

void UIWidget::setBackgroundOffset(const Point& pos)
{
    rare().backgroundRect.moveTo(pos);
    repaint();
}

// The width takes effect once the background rectangle as a whole is valid; until then the
// background keeps the widget's size.
void UIWidget::setBackgroundWidth(int width)
{
    rare().backgroundRect.setWidth(width);
    repaint();
}

void UIWidget::setBackgroundHeight(int height)
{
    rare().backgroundRect.setHeight(height);
    repaint();
}

void UIWidget::setBackgroundSize(const Size& size)
{
    rare().backgroundRect.resize(size.width(), size.height());
    repaint();
}

void UIWidget::setBackgroundRect(const Rect& rect)
{
    rare().backgroundRect = rect;
    repaint();
}

void UIWidget::setIconColor(const Color& color)
{
    rare().iconColor = color;
    repaint();
}

void UIWidget::setIconOffsetX(int x)
{
    rare().iconOffset.x = x;
    repaint();
}

void UIWidget::setIconOffsetY(int y)
{
    rare().iconOffset.y = y;
    repaint();
}

void UIWidget::setIconOffset(const Point& pos)
{
    rare().iconOffset = pos;
    repaint();
}

// Like the height, this counts only when the icon rectangle is valid, and from then on the
// rectangle replaces the clip's size and the alignment.
void UIWidget::setIconWidth(int width)
{
    rare().iconRect.setWidth(width);
    repaint();
}

void UIWidget::setIconHeight(int height)
{
    rare().iconRect.setHeight(height);
    repaint();
}

void UIWidget::setIconSize(const Size& size)
{
    rare().iconRect.resize(size.width(), size.height());
    repaint();
}

void UIWidget::setIconRect(const Rect& rect)
{
    rare().iconRect = rect;
    repaint();
}

// Selects the part of the texture to show and also gives the icon its size while the icon
// rectangle is not valid.
void UIWidget::setIconClip(const Rect& rect)
{
    rare().iconClip = rect;
    repaint();
}

void UIWidget::setIconAlign(Fw::AlignmentFlag align)
{
    // Stored as given; drawIcon completes a single-axis value when it draws.
    rare().iconAlign = align;
    repaint();
}

// Setting all four sides updates the layout, whereas the setters for one side just repaint.
void UIWidget::setBorderWidth(int width)
{
    m_borderWidth = { width, width, width, width };
    updateLayout();
}

void UIWidget::setBorderWidthTop(int width)
{
    m_borderWidth.top = width;
    repaint();
}

void UIWidget::setBorderWidthRight(int width)
{
    m_borderWidth.right = width;
    repaint();
}

void UIWidget::setBorderWidthBottom(int width)
{
    m_borderWidth.bottom = width;
    repaint();
}

void UIWidget::setBorderWidthLeft(int width)
{
    m_borderWidth.left = width;
    repaint();
}

void UIWidget::setBorderColor(const Color& color)
{
    std::fill(std::begin(rare().borderColor), std::end(rare().borderColor), color);
    updateLayout();
}

void UIWidget::setBorderColorTop(const Color& color)
{
    rare().borderColor[0] = color;
    repaint();
}

void UIWidget::setBorderColorRight(const Color& color)
{
    rare().borderColor[1] = color;
    repaint();
}

void UIWidget::setBorderColorBottom(const Color& color)
{
    rare().borderColor[2] = color;
    repaint();
}

void UIWidget::setBorderColorLeft(const Color& color)
{
    rare().borderColor[3] = color;
    repaint();
}

void UIWidget::setOpacity(float opacity)
{
    // drawChildren compares this with the parent's opacity, and a child at or below
    // MIN_DRAWN_ALPHA is skipped with its subtree.
    m_opacity = std::clamp(opacity, 0.f, 1.f);
    repaint();
}

void UIWidget::setRotation(float degrees)
{
    // Kept in degrees; draw converts it to radians and skips the transform when it is exactly 0.
    rare().rotation = degrees;
    repaint();
}

// The draw methods cast the stored number straight to DrawOrder, so the limit is applied here, on
// storing: 7 is kept as 4.
void UIWidget::setBackgroundDrawOrder(uint8_t order) { m_backgroundDrawOrder = clampDrawOrder(order); }
void UIWidget::setImageDrawOrder(uint8_t order) { m_imageDrawOrder = clampDrawOrder(order); }
void UIWidget::setIconDrawOrder(uint8_t order) { m_iconDrawOrder = clampDrawOrder(order); }
void UIWidget::setTextDrawOrder(uint8_t order) { m_textDrawOrder = clampDrawOrder(order); }
void UIWidget::setBorderDrawOrder(uint8_t order) { m_borderDrawOrder = clampDrawOrder(order); }
