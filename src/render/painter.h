#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/matrix.h"
#include "render/paintershaderprogram.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class CoordsBuffer;
class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// Blend function applied by the painter.
enum class CompositionMode : uint8_t
{
    Normal = 0,
    Multiply = 1,
    Addition = 2,
    Replace = 3,
    DestBlending = 4,
    Modulate = 5
};

// A GL blend-equation value, passed to glBlendEquation unchanged.
enum class BlendEquation : uint32_t
{
    Add = 0x8006, // GL_FUNC_ADD
    Min = 0x8007, // GL_MIN
    Max = 0x8008, // GL_MAX
    Subtract = 0x800A, // GL_FUNC_SUBTRACT
    ReverseSubtract = 0x800B // GL_FUNC_REVERSE_SUBTRACT
};

// Coordinates of one batch inside a GL array buffer: vertexCount vertices whose positions start at vertexOffset and,
// when textured, whose texture coordinates start at textureCoordOffset (bytes, two floats per vertex). With quads,
// every four vertices are one rectangle (top-left, top-right, bottom-left, bottom-right) drawn as the same two
// triangles as its six-vertex form, through the painter's shared quad indexes.
struct BufferedCoords
{
    uint32_t buffer {0};
    size_t vertexOffset {0};
    size_t textureCoordOffset {0};
    int vertexCount {0};
    bool textured {false};
    bool quads {false};
};

// The only code that draws through OpenGL. Holds the complete drawing state, mirrors what was last sent to GL
// and calls GL only on a change. Lives on the render thread from Graphics::init to Graphics::terminate.
class Painter
{
public:
    enum DrawMode : uint32_t
    {
        Triangles = 0x0004, // GL_TRIANGLES
        TriangleStrip = 0x0005 // GL_TRIANGLE_STRIP
    };

    Painter();
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void drawCoords(const CoordsBuffer& coordsBuffer, DrawMode drawMode = Triangles);
    // Coordinates already in a GL array buffer (see BufferedCoords); the array buffer is unbound again afterwards.
    void drawBufferedCoords(const BufferedCoords& coords);
    // A line strip of count (x, y) pairs through the line program.
    void drawLine(const std::vector<float>& vertices, int count, int width = 1);

    void clear(const Color& color);
    // Sets the clip rectangle (it stays set) and clears the colour buffer inside it.
    void clearRect(const Color& color, const Rect& rect);

    void setCompositionMode(CompositionMode compositionMode);
    void setBlendEquation(BlendEquation blendEquation);
    void setClipRect(const Rect& clipRect);
    void setAlphaWriting(bool enable);
    void setTexture(const TexturePtr& texture);
    void setTexture(uint32_t textureId, uint16_t textureMatrixId);
    // Ignored when the size equals the current one; the identity stands for the size's pixel-to-clip matrix.
    void setResolution(const Size& resolution, const Matrix3& projectionMatrix = DEFAULT_MATRIX3);

    // Pixel (x, y), y downwards, to clip space for a target of that size.
    static Matrix3 getTransformMatrix(const Size& size);

    void resetState();
    void refreshState();

    void updateGlViewport();
    void updateGlCompositionMode();
    void updateGlBlendEquation();
    void updateGlClipRect();
    void updateGlTexture();
    void updateGlAlphaWriting();

    void setColor(const Color& color) { m_color = color; }
    void setOpacity(float opacity) { m_opacity = opacity; }
    void resetOpacity() { m_opacity = 1.f; }
    void setShaderProgram(PainterShaderProgram* shaderProgram) { m_shaderProgram = shaderProgram; }
    void setShaderProgram(const PainterShaderProgramPtr& shaderProgram) { m_shaderProgram = shaderProgram.get(); }
    void resetShaderProgram() { m_shaderProgram = nullptr; }
    void setTransformMatrix(const Matrix3& transformMatrix) { m_transformMatrix = transformMatrix; }

    const Size& getResolution() const { return m_resolution; }
    float getOpacity() const { return m_opacity; }
    const Color& getColor() const { return m_color; }
    CompositionMode getCompositionMode() const { return m_compositionMode; }
    BlendEquation getBlendEquation() const { return m_blendEquation; }
    const Rect& getClipRect() const { return m_clipRect; }
    bool getAlphaWriting() const { return m_alphaWriting; }
    uint32_t getTextureId() const { return m_texture; }
    const Matrix3* getTextureMatrix() const { return m_textureMatrix; }
    const Matrix3& getProjectionMatrix() const { return m_projectionMatrix; }
    const Matrix3& getTransformMatrix() const { return m_transformMatrix; }
    PainterShaderProgram* getShaderProgram() const { return m_shaderProgram; }
    PainterShaderProgram* getDrawProgram() const { return m_drawProgram; }

    const PainterShaderProgramPtr& getTexturedProgram() const { return m_drawTexturedProgram; }
    const PainterShaderProgramPtr& getPlainTexturedProgram() const { return m_drawPlainTexturedProgram; }
    const PainterShaderProgramPtr& getSolidProgram() const { return m_drawSolidColorProgram; }
    const PainterShaderProgramPtr& getSilhouetteProgram() const { return m_drawSilhouetteProgram; }
    const PainterShaderProgramPtr& getLineProgram() const { return m_drawLineProgram; }

private:
    // Binds the program for a draw and sets its uniforms; false when a textured draw has no texture.
    PainterShaderProgram* prepareDraw(bool textured);
    // Binds the quad index buffer, grown to hold at least quadCount rectangles.
    void bindQuadIndexes(int quadCount);

    static PainterShaderProgramPtr createProgram(const std::string& vertexSource, const std::string& fragmentSource);

    Matrix3 m_transformMatrix;
    Matrix3 m_projectionMatrix;
    const Matrix3* m_textureMatrix {nullptr};
    BlendEquation m_blendEquation {BlendEquation::Add};
    bool m_alphaWriting {false};
    uint32_t m_texture {0};
    float m_opacity {1.f};
    PainterShaderProgram* m_shaderProgram {nullptr};
    CompositionMode m_compositionMode {CompositionMode::Normal};
    Color m_color {Color::white};
    Size m_resolution {-1, -1};
    Rect m_clipRect;
    PainterShaderProgram* m_drawProgram {nullptr};
    uint32_t m_quadIndexBuffer {0};
    int m_quadIndexCapacity {0};

    PainterShaderProgramPtr m_drawTexturedProgram;
    // Drawn instead where the colour is opaque white and the opacity 1: the same pixels.
    PainterShaderProgramPtr m_drawPlainTexturedProgram;
    PainterShaderProgramPtr m_drawSolidColorProgram;
    PainterShaderProgramPtr m_drawSilhouetteProgram;
    PainterShaderProgramPtr m_drawLineProgram;
};

extern std::unique_ptr<Painter> g_painter;
