/*
 * Manages a GL program: attaches compiled shaders, links them and makes the result current. Adding
 * or removing a shader clears m_linked, and bind() links again when it finds the flag clear. The
 * static m_currentProgram mirrors GL's current program for all instances so that repeated binds
 * cost no GL call; this holds only while programs are switched through bind() and release().
 */
#include <GL/glew.h>

#include "render/shaderprogram.h"

#include <algorithm>

#include "render/graphics.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

uint32_t ShaderProgram::m_currentProgram = 0;

ShaderProgram::ShaderProgram()
{
    // GL ignores uniform writes to location -1, so a slot that was never bound is harmless to set.
    m_uniformLocations.fill(-1);
    m_programId = glCreateProgram();
    if (!m_programId) g_logger.fatal("Unable to create GL shader program");
}

ShaderProgram::~ShaderProgram()
{
    if (m_programId && g_graphics.isLoaded()) g_mainDispatcher.addEvent([id = m_programId] { glDeleteProgram(id); });
}

bool ShaderProgram::addShader(const ShaderPtr& shader)
{
    glAttachShader(m_programId, shader->getShaderId());
    m_linked = false;
    // Keeps the shader alive for as long as it is attached.
    m_shaders.push_back(shader);
    // Depends on the program id alone, so a second shader leaves it unchanged; both operations are
    // reversible, so different ids give different hashes.
    uint64_t h = uint64_t {m_programId} * 0xff51afd7ed558ccdULL;
    m_hash = h ^ (h >> 33);
    return true;
}

bool ShaderProgram::addShaderFromSourceCode(ShaderType shaderType, const std::string& sourceCode)
{
    const auto shader = std::make_shared<Shader>(shaderType);
    if (!shader->compileSourceCode(sourceCode)) {
        g_logger.error("Failed to compile shader: {}", shader->log());
        return false;
    }
    return addShader(shader);
}

bool ShaderProgram::addShaderFromSourceFile(ShaderType shaderType, const std::string& sourceFile)
{
    const auto shader = std::make_shared<Shader>(shaderType);
    if (!shader->compileSourceFile(sourceFile)) {
        g_logger.error("Failed to compile shader: {}", shader->log());
        return false;
    }
    return addShader(shader);
}

void ShaderProgram::removeShader(const ShaderPtr& shader)
{
    const auto it = std::find(m_shaders.begin(), m_shaders.end(), shader);
    if (it == m_shaders.end()) return;
    // Must come before the erase: removeAllShaders() passes a reference to the list's own element,
    // which no longer names this shader afterwards.
    glDetachShader(m_programId, shader->getShaderId());
    m_shaders.erase(it);
    m_linked = false;
    m_hash = 0;
}

void ShaderProgram::removeAllShaders()
{
    while (!m_shaders.empty())
        removeShader(m_shaders.front());
}

bool ShaderProgram::link()
{
    if (m_linked) return true;

    glLinkProgram(m_programId);
    GLint status = GL_FALSE;
    glGetProgramiv(m_programId, GL_LINK_STATUS, &status);
    // After a failure the flag stays clear, so the next bind() tries to link again.
    m_linked = status != GL_FALSE;
    if (!m_linked) g_logger.traceWarning(log());
    return m_linked;
}

bool ShaderProgram::bind()
{
    if (m_currentProgram == m_programId) return false;
    if (!m_linked && !link()) return false;
    glUseProgram(m_programId);
    m_currentProgram = m_programId;
    return true;
}

void ShaderProgram::release()
{
    if (m_currentProgram != 0) {
        m_currentProgram = 0;
        glUseProgram(0);
    }
}

std::string ShaderProgram::log() const
{
    GLint length = 0;
    glGetProgramiv(m_programId, GL_INFO_LOG_LENGTH, &length);
    if (length < 2) return {};
    std::string buffer(size_t(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(m_programId, length, &written, buffer.data());
    // Cuts the terminating null and any unused tail: a reported length of 120 leaves at most 119
    // characters.
    buffer.resize(size_t(std::clamp<GLsizei>(written, 0, length - 1)));
    return buffer;
}

int ShaderProgram::getAttributeLocation(const char* name) const
{
    return glGetAttribLocation(m_programId, name);
}

void ShaderProgram::bindAttributeLocation(int location, const char* name)
{
    // GL applies this at the next link, so call it before link(); it does not clear m_linked
    // itself.
    glBindAttribLocation(m_programId, GLuint(location), name);
}

void ShaderProgram::bindUniformLocation(int location, const char* name)
{
    // Slots 0 to 29 are valid and others are ignored. The location is read once, and link() in
    // this class does not refresh it, so bind the slots again after relinking.
    if (location < 0 || size_t(location) >= MAX_UNIFORM_LOCATIONS) return;
    m_uniformLocations[size_t(location)] = glGetUniformLocation(m_programId, name);
}
