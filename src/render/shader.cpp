/*
 * Wraps a GL shader object from creation through compilation to deletion. The constructor makes
 * the GL name, the compile methods give it source and report success, and log() fetches the
 * driver's message after a failure. GLEW is included first because its header must precede other
 * GL headers.
 */
#include <GL/glew.h>

#include "render/shader.h"

#include <algorithm>
#include <vector>

#include "render/graphics.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

Shader::Shader(ShaderType type)
    : m_shaderType(type)
{
    m_shaderId = glCreateShader(static_cast<GLenum>(type));
    if (!m_shaderId) g_logger.fatal("Unable to create GL shader");
}

Shader::~Shader()
{
    // The last owner may let go on another thread, so deletion is posted; the id is captured by
    // value because this object is gone when the event runs.
    if (m_shaderId && g_graphics.isLoaded()) g_mainDispatcher.addEvent([id = m_shaderId] { glDeleteShader(id); });
}

bool Shader::compileSourceCode(const std::string& sourceCode)
{
    static constexpr const char* qualifierDefines = "#define lowp\n#define mediump\n#define highp\n";
    const std::string code = qualifierDefines + sourceCode;
    const char* text = code.c_str();
    glShaderSource(m_shaderId, 1, &text, nullptr);
    glCompileShader(m_shaderId);

    GLint status = GL_FALSE;
    glGetShaderiv(m_shaderId, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

bool Shader::compileSourceFile(const std::string& sourceFile)
{
    try {
        return compileSourceCode(g_resources.readFileContents(sourceFile));
    } catch (const std::exception& e) {
        g_logger.error("Unable to load shader source form file '{}': {}", sourceFile, e.what());
        return false;
    }
}

std::string Shader::log() const
{
    GLint length = 0;
    glGetShaderiv(m_shaderId, GL_INFO_LOG_LENGTH, &length);
    // The length counts the terminating null, so 1 means an empty log.
    if (length < 2) return {};
    std::vector<char> buffer(size_t(length), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(m_shaderId, length, &written, buffer.data());
    return std::string(buffer.data(), size_t(std::clamp<GLsizei>(written, 0, length - 1)));
}
