#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/matrix.h"
#include "render/shaderprogram.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// A program the painter knows how to feed: fixed uniform slots, a cache of the last value uploaded to each,
// up to three extra textures on units 1 to 3.
class PainterShaderProgram : public ShaderProgram
{
public:
    enum Location : int
    {
        PROJECTION_MATRIX_UNIFORM = 0,
        TEXTURE_MATRIX_UNIFORM = 1,
        COLOR_UNIFORM = 2,
        OPACITY_UNIFORM = 3,
        TIME_UNIFORM = 4,
        TEX0_UNIFORM = 5,
        TEX1_UNIFORM = 6,
        TEX2_UNIFORM = 7,
        TEX3_UNIFORM = 8,
        RESOLUTION_UNIFORM = 9,
        TRANSFORM_MATRIX_UNIFORM = 10,
        // Slots 11 and up belong to the named extras of custom programs.
        FIRST_CUSTOM_UNIFORM = 11
    };

    enum AttributeLocation : int
    {
        VERTEX_ATTR = 0,
        TEXCOORD_ATTR = 1
    };

    static constexpr size_t MAX_MULTI_TEXTURES = 3;

    PainterShaderProgram();
    ~PainterShaderProgram() override;

    // Binds the attributes, links and, on success, uploads the cached uniform values.
    bool link() override;
    // Binds slots 0 to 10 to their names and uploads the cached values; the program must be bound.
    virtual void setupUniforms();

    void setTransformMatrix(const Matrix3& transformMatrix);
    void setProjectionMatrix(const Matrix3& projectionMatrix);
    // Compared by pointer; none uploads the identity.
    void setTextureMatrix(const Matrix3* textureMatrix);
    void setColor(const Color& color);
    void setOpacity(float opacity);
    void setResolution(const Size& resolution);
    void updateTime();

    void addMultiTexture(const std::string& file);
    void bindMultiTextures() const;
    const std::vector<TexturePtr>& getMultiTextures() const { return m_multiTextures; }

    // Small number given by the shader registry; 0 for the built-in programs.
    uint8_t getId() const { return m_id; }
    void setId(uint8_t id) { m_id = id; }
    bool useFramebuffer() const { return m_useFramebuffer; }
    void setUseFramebuffer(bool value) { m_useFramebuffer = value; }

private:
    // Binds the program when needed; false when it could not be made current.
    bool ensureBound();

    uint8_t m_id {0};
    bool m_useFramebuffer {false};
    float m_startTime {0.f};
    float m_opacity {1.f};
    float m_time {0.f};
    Color m_color {Color::white};
    Matrix3 m_transformMatrix;
    Matrix3 m_projectionMatrix;
    const Matrix3* m_textureMatrix {nullptr};
    Size m_resolution {-1, -1};
    std::vector<TexturePtr> m_multiTextures;
};

using PainterShaderProgramPtr = std::shared_ptr<PainterShaderProgram>;
