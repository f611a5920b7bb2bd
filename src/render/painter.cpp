/*
 * Turns coordinates and the current drawing state into GL draw calls. Each state setter returns
 * early when its value is unchanged, otherwise stores it and lets the matching updateGl method
 * push the member to GL. Colour, opacity and matrices reach GL later, when prepareDraw hands them
 * to the chosen program. Both vertex attribute arrays are enabled between draws: an untextured
 * draw switches the texture coordinates off and must switch them on again before it returns.
 */
#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "render/painter.h"

#include "render/coordsbuffer.h"
#include "render/shadersources.h"
#include "render/texture.h"
#include "render/texturemanager.h"

namespace {

// The same default value m_clipRect starts with, so a comparison tells whether resetState has a
// clip to remove.
constexpr Rect NO_CLIP_RECT {};

} // namespace

Painter::Painter()
{
    // The drawable's size: GL sets the first viewport to it when the context is first made current.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The identity makes setResolution derive the pixel projection from the size. It comes before
    // refreshState, which uses the resolution for the viewport and the scissor.
    setResolution(Size(viewport[2], viewport[3]), DEFAULT_MATRIX3);

    using namespace ShaderSources;
    m_drawTexturedProgram = createProgram(texturedVertexSource(), join(opacityFragmentMain, texturedPixelFunction));
    m_drawPlainTexturedProgram = createProgram(texturedVertexSource(), plainTexturedFragment);
    m_drawSolidColorProgram
        = createProgram(join(plainVertexMain, positionFunction), join(opacityFragmentMain, solidPixelFunction));
    m_drawSilhouetteProgram = createProgram(texturedVertexSource(), join(opacityFragmentMain, silhouettePixelFunction));
    m_drawLineProgram = createProgram(lineVertex, lineFragment);

    PainterShaderProgram::release();
    // The members hold defaults GL has not been told about: GL starts with alpha writes on, for
    // instance, while m_alphaWriting starts false. The setters would see no change, so everything
    // is pushed once here.
    refreshState();

    glEnableVertexAttribArray(PainterShaderProgram::VERTEX_ATTR);
    glEnableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
}

Painter::~Painter()
{
    // Graphics::terminate destroys the painter on the render thread with the context current.
    if (m_quadIndexBuffer != 0) glDeleteBuffers(1, &m_quadIndexBuffer);
}

PainterShaderProgramPtr Painter::createProgram(const std::string& vertexSource, const std::string& fragmentSource)
{
    auto program = std::make_shared<PainterShaderProgram>();
    program->addShaderFromSourceCode(ShaderType::Vertex, vertexSource);
    program->addShaderFromSourceCode(ShaderType::Fragment, fragmentSource);
    // A failed compile or link is logged; binding the program retries the link.
    program->link();
    // Returned even when a shader or the link failed, so the program members are never null and
    // prepareDraw uses them unchecked.
    return program;
}

PainterShaderProgram* Painter::prepareDraw(bool textured)
{
    // Tested before anything is changed, so a caller that gets null can return at once with no
    // attribute array to restore.
    if (textured && m_texture == 0) return nullptr;

    // A program set by setShaderProgram wins over the built-in ones. Otherwise white at opacity 1
    // takes the plain program, while white at opacity 0.5 needs the general textured one.
    PainterShaderProgram* program = m_shaderProgram;
    if (!program) {
        if (!textured)
            program = m_drawSolidColorProgram.get();
        else if (m_color == Color::white && m_opacity == 1.f)
            program = m_drawPlainTexturedProgram.get();
        else
            program = m_drawTexturedProgram.get();
    }
    m_drawProgram = program;
    program->bind();

    // The program compares each value with the one it last uploaded, so repeated draws with the
    // same state cost comparisons rather than GL calls.
    program->setTransformMatrix(m_transformMatrix);
    program->setProjectionMatrix(m_projectionMatrix);
    program->setOpacity(m_opacity);
    program->setColor(m_color);
    program->setResolution(m_resolution);
    program->updateTime();

    if (textured) {
        program->setTextureMatrix(m_textureMatrix);
        program->bindMultiTextures();
    } else {
        // Left enabled, GL would read texture coordinates through the pointer of an earlier draw,
        // which may be too short or already freed. The caller enables the array again after
        // drawing.
        glDisableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
    }
    return program;
}

void Painter::drawCoords(const CoordsBuffer& coordsBuffer, DrawMode drawMode)
{
    const int vertexCount = coordsBuffer.getVertexCount();
    if (vertexCount == 0) return;

    // One texture coordinate is enough to count as textured, and the draw then reads vertexCount
    // pairs from both arrays, so they must be equally long.
    const bool textured = coordsBuffer.getTextureCoordCount() > 0;
    if (!prepareDraw(textured)) return;

    if (textured)
        glVertexAttribPointer(PainterShaderProgram::TEXCOORD_ATTR, 2, GL_FLOAT, GL_FALSE, 0, coordsBuffer.getTextureCoordArray());
    glVertexAttribPointer(PainterShaderProgram::VERTEX_ATTR, 2, GL_FLOAT, GL_FALSE, 0, coordsBuffer.getVertexArray());
    glDrawArrays(static_cast<GLenum>(drawMode), 0, vertexCount);

    if (!textured) glEnableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
}

void Painter::drawBufferedCoords(const BufferedCoords& coords)
{
    if (coords.vertexCount == 0 || !prepareDraw(coords.textured)) return;

    // glVertexAttribPointer records the array buffer bound at the time of the call. The pointers
    // below are therefore byte offsets into it, and unbinding it before the draw does no harm.
    glBindBuffer(GL_ARRAY_BUFFER, coords.buffer);
    if (coords.textured)
        glVertexAttribPointer(PainterShaderProgram::TEXCOORD_ATTR, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(coords.textureCoordOffset));
    glVertexAttribPointer(PainterShaderProgram::VERTEX_ATTR, 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(coords.vertexOffset));
    // Every other draw passes client arrays, which need the array buffer unbound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    if (coords.quads) {
        // Four vertices give six indexes: 12 vertices make 3 rectangles and 18 indexes. Vertices
        // beyond a multiple of four are not drawn.
        const int quadCount = coords.vertexCount / 4;
        bindQuadIndexes(quadCount);
        glDrawElements(GL_TRIANGLES, quadCount * 6, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, coords.vertexCount);
    }

    if (!coords.textured) glEnableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
}

void Painter::bindQuadIndexes(int quadCount)
{
    // Once created, the buffer stays bound as the element array, and later calls rely on that.
    // Code that binds another one must bind this one again before the next quad draw.
    if (m_quadIndexBuffer == 0) {
        glGenBuffers(1, &m_quadIndexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndexBuffer);
    }
    if (quadCount <= m_quadIndexCapacity) return;

    // The two triangles of a rectangle's six-vertex form, (0 1 2) and (2 1 3), in the same order.
    m_quadIndexCapacity = std::max({quadCount, m_quadIndexCapacity * 2, 1024});
    // The capacity at least doubles, so uploads become rare: 10 rectangles first allocate 1024,
    // and a later request for 1500 grows that to 2048. The pattern is the same for every batch, so
    // the whole buffer is simply refilled.
    std::vector<uint32_t> indexes(size_t(m_quadIndexCapacity) * 6);
    for (uint32_t quad = 0, *out = indexes.data(); quad < uint32_t(m_quadIndexCapacity); ++quad, out += 6) {
        // Rectangle 2 starts at vertex 8 and gets the indexes 8 9 10 and 10 9 11.
        const uint32_t first = quad * 4;
        out[0] = first;
        out[1] = first + 1;
        out[2] = first + 2;
        out[3] = first + 2;
        out[4] = first + 1;
        out[5] = first + 3;
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexes.size() * sizeof(uint32_t)), indexes.data(), GL_STATIC_DRAW);
}

void Painter::drawLine(const std::vector<float>& vertices, int count, int width)
{
    // Two floats make a point, so 7 floats hold 3 whole points and a count of 5 is cut to 3. This
    // keeps GL from reading past the vector.
    count = std::min(count, int(vertices.size() / 2));
    if (count <= 0) return;

    // Lines bypass prepareDraw: a program set by setShaderProgram does not apply, and no texture
    // is needed.
    PainterShaderProgram* program = m_drawLineProgram.get();
    program->bind();
    program->setTransformMatrix(m_transformMatrix);
    program->setProjectionMatrix(m_projectionMatrix);
    program->setTextureMatrix(m_textureMatrix);
    program->setColor(m_color);

    glEnable(GL_LINE_SMOOTH);
    glLineWidth(GLfloat(width));
    glDisableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
    glVertexAttribPointer(PainterShaderProgram::VERTEX_ATTR, 2, GL_FLOAT, GL_FALSE, 0, vertices.data());
    glDrawArrays(GL_LINE_STRIP, 0, count);
    glEnableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
    glDisable(GL_LINE_SMOOTH);
}

void Painter::clear(const Color& color)
{
    // glClear obeys the scissor and the colour mask, so only the clip rectangle is cleared, and
    // the target's alpha changes only while alpha writing is on.
    glClearColor(color.rF(), color.gF(), color.bF(), color.aF());
    glClear(GL_COLOR_BUFFER_BIT);
}

void Painter::clearRect(const Color& color, const Rect& rect)
{
    // Must precede the clear, which the scissor then confines. An invalid rect turns the scissor
    // off, so the whole target is cleared.
    setClipRect(rect);
    clear(color);
}

void Painter::setCompositionMode(CompositionMode compositionMode)
{
    if (m_compositionMode == compositionMode) return;
    // Stored first because the update method reads the member; the other state setters follow the
    // same order.
    m_compositionMode = compositionMode;
    updateGlCompositionMode();
}

void Painter::setBlendEquation(BlendEquation blendEquation)
{
    if (m_blendEquation == blendEquation) return;
    m_blendEquation = blendEquation;
    updateGlBlendEquation();
}

void Painter::setClipRect(const Rect& clipRect)
{
    if (m_clipRect == clipRect) return;
    m_clipRect = clipRect;
    updateGlClipRect();
}

void Painter::setAlphaWriting(bool enable)
{
    if (m_alphaWriting == enable) return;
    m_alphaWriting = enable;
    updateGlAlphaWriting();
}

void Painter::setTexture(const TexturePtr& texture)
{
    if (!texture) {
        // The old texture stays bound in GL, but prepareDraw refuses textured draws while the id
        // is 0.
        m_texture = 0;
        return;
    }
    setTexture(texture->getId(), texture->getTextureMatrixId());
}

void Painter::setTexture(uint32_t textureId, uint16_t textureMatrixId)
{
    // Compares with the mirrored id, not with GL. Code that binds a texture directly must call
    // updateGlTexture before the next textured draw.
    if (m_texture == textureId) return;

    m_texture = textureId;
    if (textureId == 0) return;

    // Only the pointer is kept, so the matrix must stay alive and in place while it is in use.
    if (const Matrix3* matrix = g_textures.getMatrixById(textureMatrixId); matrix != m_textureMatrix) m_textureMatrix = matrix;
    updateGlTexture();
}

void Painter::setResolution(const Size& resolution, const Matrix3& projectionMatrix)
{
    if (m_resolution == resolution) return;

    const Matrix3 projection = projectionMatrix == DEFAULT_MATRIX3 ? getTransformMatrix(resolution) : projectionMatrix;
    if (projection != m_projectionMatrix) m_projectionMatrix = projection;

    m_resolution = resolution;
    updateGlViewport();
    // The scissor counts its rows from the bottom of the target: a clip kept across a change of target (a
    // framebuffer bound or released) lies elsewhere on the new one, and setting the same clip again changes nothing.
    if (m_clipRect.isValid()) updateGlClipRect();
}

Matrix3 Painter::getTransformMatrix(const Size& size)
{
    // The translation is in the last row because the upload without transposing turns rows into GL
    // columns. For 800x600, pixel (0, 0) maps to (-1, 1) and (400, 300) to (0, 0). Neither side
    // may be zero.
    return {2.0f / float(size.width()), 0.0f, 0.0f, 0.0f, -2.0f / float(size.height()), 0.0f, -1.0f, 1.0f, 1.0f};
}

void Painter::resetState()
{
    // Texture, resolution and projection are left as they are.
    if (m_color != Color::white) m_color = Color::white;
    m_opacity = 1.f;
    if (m_compositionMode != CompositionMode::Normal) {
        m_compositionMode = CompositionMode::Normal;
        updateGlCompositionMode();
    }
    if (m_blendEquation != BlendEquation::Add) {
        m_blendEquation = BlendEquation::Add;
        updateGlBlendEquation();
    }
    if (m_clipRect != NO_CLIP_RECT) {
        m_clipRect = NO_CLIP_RECT;
        updateGlClipRect();
    }
    m_shaderProgram = nullptr;
    if (m_alphaWriting) {
        m_alphaWriting = false;
        updateGlAlphaWriting();
    }
    if (m_transformMatrix != DEFAULT_MATRIX3) m_transformMatrix = DEFAULT_MATRIX3;
}

void Painter::refreshState()
{
    updateGlViewport();
    updateGlCompositionMode();
    updateGlBlendEquation();
    updateGlClipRect();
    updateGlTexture();
    updateGlAlphaWriting();
}

void Painter::updateGlViewport()
{
    glViewport(0, 0, m_resolution.width(), m_resolution.height());
}

void Painter::updateGlCompositionMode()
{
    switch (m_compositionMode) {
    case CompositionMode::Normal:
        // Colour is mixed by source alpha: 1.0 at alpha 0.5 over 0.2 gives 0.6. Alpha is summed
        // instead, so coverage builds up in targets that have alpha writing on.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        break;
    case CompositionMode::Multiply:
        glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case CompositionMode::Addition:
        glBlendFunc(GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
        break;
    case CompositionMode::Replace:
        glBlendFunc(GL_ONE, GL_ZERO);
        break;
    case CompositionMode::DestBlending:
        // Weighs by the alpha already in the target: where it is 1 the target is kept, where it is
        // 0 the source replaces it.
        glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA);
        break;
    case CompositionMode::Modulate:
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        break;
    }
}

void Painter::updateGlBlendEquation()
{
    // GL ignores the blend factors for Min and Max, so the composition mode has no effect with
    // them.
    glBlendEquation(static_cast<GLenum>(m_blendEquation));
}

void Painter::updateGlClipRect()
{
    if (!m_clipRect.isValid()) {
        glScissor(0, 0, m_resolution.width(), m_resolution.height());
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom. In a target 600 high, a clip with top 10 and height 20 has
    // bottom 29, so it starts at row 570.
    glScissor(m_clipRect.left(), m_resolution.height() - m_clipRect.bottom() - 1, m_clipRect.width(), m_clipRect.height());
}

void Painter::updateGlTexture()
{
    if (m_texture != 0) glBindTexture(GL_TEXTURE_2D, m_texture);
}

void Painter::updateGlAlphaWriting()
{
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, m_alphaWriting ? GL_TRUE : GL_FALSE);
}
