#pragma once

// GLSL of the painter's built-in programs. The vertex and fragment stages of the textured, solid and
// silhouette programs are a main piece followed by a function piece. The precision words are defined to
// nothing by the shader compiler's prefix.
namespace ShaderSources {

inline constexpr const char* positionFunction = R"glsl(
attribute highp vec2 a_Vertex;
uniform highp mat3 u_TransformMatrix;
uniform highp mat3 u_ProjectionMatrix;
highp vec4 calculatePosition() {
    return vec4(u_ProjectionMatrix * u_TransformMatrix * vec3(a_Vertex.xy, 1.0), 1.0);
}
)glsl";

inline constexpr const char* texturedVertexMain = R"glsl(
attribute highp vec2 a_TexCoord;
uniform highp mat3 u_TextureMatrix;
varying highp vec2 v_TexCoord;
highp vec4 calculatePosition();
void main()
{
    gl_Position = calculatePosition();
    v_TexCoord = (u_TextureMatrix * vec3(a_TexCoord, 1.0)).xy;
}
)glsl";

inline constexpr const char* plainVertexMain = R"glsl(
highp vec4 calculatePosition();
void main()
{
    gl_Position = calculatePosition();
}
)glsl";

inline constexpr const char* opacityFragmentMain = R"glsl(
uniform lowp float u_Opacity;
lowp vec4 calculatePixel();
void main()
{
    gl_FragColor = calculatePixel();
    gl_FragColor.a *= u_Opacity;
}
)glsl";

inline constexpr const char* texturedPixelFunction = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform sampler2D u_Tex0;
lowp vec4 calculatePixel() {
    return texture2D(u_Tex0, v_TexCoord) * u_Color;
}
)glsl";

// The textured program's pixels where the colour is opaque white and the opacity 1: the texel as it is, at a
// fraction of the cost in a software driver.
inline constexpr const char* plainTexturedFragment = R"glsl(
varying mediump vec2 v_TexCoord;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord);
}
)glsl";

inline constexpr const char* solidPixelFunction = R"glsl(
uniform lowp vec4 u_Color;
lowp vec4 calculatePixel() {
    return u_Color;
}
)glsl";

inline constexpr const char* silhouettePixelFunction = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform sampler2D u_Tex0;
lowp vec4 calculatePixel() {
    if (texture2D(u_Tex0, v_TexCoord).a > 0.01)
        return u_Color;
    return vec4(0.0, 0.0, 0.0, 0.0);
}
)glsl";

inline constexpr const char* lineVertex = R"glsl(
attribute vec2 a_Vertex;
uniform mat3 u_TransformMatrix;
uniform mat3 u_ProjectionMatrix;
void main()
{
    gl_Position = vec4((u_ProjectionMatrix * u_TransformMatrix * vec3(a_Vertex.xy, 1.0)).xy, 1.0, 1.0);
}
)glsl";

inline constexpr const char* lineFragment = R"glsl(
uniform vec4 u_Color;
void main()
{
    gl_FragColor = u_Color;
}
)glsl";

} // namespace ShaderSources

#include <string>

namespace ShaderSources {

// The vertex stage of the textured and silhouette programs and of every custom program.
// A stage's source: its main piece followed by its function piece.
inline std::string join(std::string_view mainPiece, std::string_view functionPiece)
{
    std::string source;
    source.reserve(mainPiece.size() + functionPiece.size());
    source.append(mainPiece).append(functionPiece);
    return source;
}

inline std::string texturedVertexSource()
{
    return join(texturedVertexMain, positionFunction);
}

} // namespace ShaderSources
