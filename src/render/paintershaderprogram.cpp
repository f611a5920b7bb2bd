/*
 * Keeps a copy of the uniform values last sent to one GL program and uploads a value only when it
 * differs from that copy. Linking fixes the attribute locations, looks up the uniforms and sends
 * all the copies, so that GL and the copies agree from the start. After that the setters bind the
 * program when needed, upload, and then update the copy. Extra textures are collected by
 * addMultiTexture and bound to the units after the main texture's.
 */
#include <GL/glew.h>

#include "render/paintershaderprogram.h"

#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

PainterShaderProgram::PainterShaderProgram()
    : m_startTime(g_clock.seconds())
{
}

PainterShaderProgram::~PainterShaderProgram() = default;

bool PainterShaderProgram::link()
{
    // Shader time counts from the latest link, so linking again restarts it.
    m_startTime = g_clock.seconds();
    // Attribute locations take effect only at the next link, so they are set before it. Painter
    // passes its arrays to these same locations.
    bindAttributeLocation(VERTEX_ATTR, "a_Vertex");
    bindAttributeLocation(TEXCOORD_ATTR, "a_TexCoord");
    if (!ShaderProgram::link()) return false;
    // The base bind() would link again through this override; the program is linked now.
    glUseProgram(m_programId);
    // glUseProgram was called directly, so the record of the bound program has to be updated by
    // hand.
    m_currentProgram = m_programId;
    setupUniforms();
    release();
    return true;
}

void PainterShaderProgram::setupUniforms()
{
    // Locations are known only after linking. GL gives -1 for a uniform the program does not use
    // and ignores uploads to it, so shaders may leave out any of these.
    bindUniformLocation(PROJECTION_MATRIX_UNIFORM, "u_ProjectionMatrix");
    bindUniformLocation(TEXTURE_MATRIX_UNIFORM, "u_TextureMatrix");
    bindUniformLocation(COLOR_UNIFORM, "u_Color");
    bindUniformLocation(OPACITY_UNIFORM, "u_Opacity");
    bindUniformLocation(TIME_UNIFORM, "u_Time");
    bindUniformLocation(TEX0_UNIFORM, "u_Tex0");
    bindUniformLocation(TEX1_UNIFORM, "u_Tex1");
    bindUniformLocation(TEX2_UNIFORM, "u_Tex2");
    bindUniformLocation(TEX3_UNIFORM, "u_Tex3");
    bindUniformLocation(RESOLUTION_UNIFORM, "u_Resolution");
    bindUniformLocation(TRANSFORM_MATRIX_UNIFORM, "u_TransformMatrix");

    // Linking resets uniforms to zero in GL while the copies keep their values. Without these
    // uploads a setter given the copied value would skip it and the shader would go on reading
    // zero.
    glUniformMatrix3fv(getUniformLocation(TRANSFORM_MATRIX_UNIFORM), 1, GL_FALSE, m_transformMatrix.data());
    glUniformMatrix3fv(getUniformLocation(PROJECTION_MATRIX_UNIFORM), 1, GL_FALSE, m_projectionMatrix.data());
    glUniformMatrix3fv(
        getUniformLocation(TEXTURE_MATRIX_UNIFORM), 1, GL_FALSE, m_textureMatrix ? m_textureMatrix->data() : DEFAULT_MATRIX3.data());
    glUniform4f(getUniformLocation(COLOR_UNIFORM), m_color.rF(), m_color.gF(), m_color.bF(), m_color.aF());
    glUniform1f(getUniformLocation(OPACITY_UNIFORM), m_opacity);
    glUniform1f(getUniformLocation(TIME_UNIFORM), m_time);
    // Sampler units are set only here: unit 0 is the painter's texture, and 1 to 3 match the order
    // in bindMultiTextures.
    glUniform1i(getUniformLocation(TEX0_UNIFORM), 0);
    glUniform1i(getUniformLocation(TEX1_UNIFORM), 1);
    glUniform1i(getUniformLocation(TEX2_UNIFORM), 2);
    glUniform1i(getUniformLocation(TEX3_UNIFORM), 3);
    glUniform2f(getUniformLocation(RESOLUTION_UNIFORM), float(m_resolution.width()), float(m_resolution.height()));
}

bool PainterShaderProgram::ensureBound()
{
    bind();
    // Binding can fail when the program does not link. The setters then leave their copy
    // unchanged, so the next call tries again.
    return isBound();
}

void PainterShaderProgram::setTransformMatrix(const Matrix3& transformMatrix)
{
    // The comparison comes first, so an unchanged value does not even bind the program.
    if (transformMatrix == m_transformMatrix || !ensureBound()) return;
    glUniformMatrix3fv(getUniformLocation(TRANSFORM_MATRIX_UNIFORM), 1, GL_FALSE, transformMatrix.data());
    m_transformMatrix = transformMatrix;
}

void PainterShaderProgram::setProjectionMatrix(const Matrix3& projectionMatrix)
{
    if (projectionMatrix == m_projectionMatrix || !ensureBound()) return;
    glUniformMatrix3fv(getUniformLocation(PROJECTION_MATRIX_UNIFORM), 1, GL_FALSE, projectionMatrix.data());
    m_projectionMatrix = projectionMatrix;
}

void PainterShaderProgram::setTextureMatrix(const Matrix3* textureMatrix)
{
    // Compares addresses, not contents: a matrix altered in place behind the same pointer would
    // not be uploaded. Null stands for the identity.
    if (textureMatrix == m_textureMatrix || !ensureBound()) return;
    glUniformMatrix3fv(
        getUniformLocation(TEXTURE_MATRIX_UNIFORM), 1, GL_FALSE, textureMatrix ? textureMatrix->data() : DEFAULT_MATRIX3.data());
    m_textureMatrix = textureMatrix;
}

void PainterShaderProgram::setColor(const Color& color)
{
    if (color == m_color || !ensureBound()) return;
    glUniform4f(getUniformLocation(COLOR_UNIFORM), color.rF(), color.gF(), color.bF(), color.aF());
    m_color = color;
}

void PainterShaderProgram::setOpacity(float opacity)
{
    if (opacity == m_opacity || !ensureBound()) return;
    glUniform1f(getUniformLocation(OPACITY_UNIFORM), opacity);
    m_opacity = opacity;
}

void PainterShaderProgram::setResolution(const Size& resolution)
{
    if (resolution == m_resolution || !ensureBound()) return;
    glUniform2f(getUniformLocation(RESOLUTION_UNIFORM), float(resolution.width()), float(resolution.height()));
    m_resolution = resolution;
}

void PainterShaderProgram::updateTime()
{
    const float time = g_clock.seconds() - m_startTime;
    // Draws that read the same clock value share one upload.
    if (time == m_time || !ensureBound()) return;
    glUniform1f(getUniformLocation(TIME_UNIFORM), time);
    m_time = time;
}

void PainterShaderProgram::addMultiTexture(const std::string& file)
{
    if (m_multiTextures.size() >= MAX_MULTI_TEXTURES) {
        g_logger.error("Cannot add more multi textures to shader, the max is {}", MAX_MULTI_TEXTURES);
        return;
    }

    const TexturePtr texture = g_textures.getTexture(file, false);
    // A texture that is not found takes no slot, so the next one added moves up: if the first of
    // two files is missing, the second becomes u_Tex1.
    if (!texture) return;

    texture->setSmooth(true);
    texture->setRepeat(true);
    texture->create();
    m_multiTextures.push_back(texture);
}

void PainterShaderProgram::bindMultiTextures() const
{
    if (m_multiTextures.empty()) return;

    for (size_t i = 0; i < m_multiTextures.size(); ++i) {
        // Entry 0 goes to unit 1, which u_Tex1 samples, since unit 0 belongs to the main texture.
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_2D, m_multiTextures[i]->getId());
    }
    // Painter binds its texture without choosing a unit, so unit 0 must be active again.
    glActiveTexture(GL_TEXTURE0);
}
