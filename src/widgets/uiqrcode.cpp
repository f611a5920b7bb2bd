/*
 * Encodes a text as a QR image, makes it the widget's image texture and sizes the widget to it
 * where needed.
 */
#include "widgets/uiqrcode.h"

#include "markup/vovanode.h"
#include "render/image.h"
#include "render/texture.h"

void UIQrCode::setCode(const std::string& code, int border)
{
    if (code.empty()) {
        rare().imageTexture = nullptr;
        m_code.clear();
        invalidateImage();
        return;
    }

    m_code = code;
    const ImagePtr image = Image::fromQRCode(code, border);
    if (!image)
        return;
    rare().imageTexture = std::make_shared<Texture>(image, false, false);
    invalidateImage();

    Rect rect = getRect();
    const bool autoResize = isImageAutoResize();
    if (rect.width() > 0 && rect.height() > 0 && !autoResize) {
        repaint();
        return;
    }
    // A side without a size takes the texture's: 100 by 0 with a 29 pixel image becomes 100 by 29.
    // With auto resize both sides follow it.
    if (rect.width() <= 0 || autoResize)
        rect.setWidth(rare().imageTexture->getWidth());
    if (rect.height() <= 0 || autoResize)
        rect.setHeight(rare().imageTexture->getHeight());
    setRect(rect);
}

void UIQrCode::setCodeBorder(int border)
{
    m_codeBorder = border;
    setCode(m_code, border);
}

void UIQrCode::parseCustomStyle(const VOVANodePtr& styleNode)
{
    for (const VOVANodePtr& node : styleNode->children()) {
        if (node->tag() == "code") {
            setCode(node->value<std::string>(), m_codeBorder);
        } else if (node->tag() == "code-border") {
            // Encodes the current code again, so the border may come before or after the code in a
            // style.
            m_codeBorder = node->value<int>();
            setCode(m_code, m_codeBorder);
        }
    }
}
