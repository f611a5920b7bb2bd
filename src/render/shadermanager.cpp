/*
 * Builds named shader programs and keeps them in a registry that is searched by name or by id. The
 * create, setup and multi-texture calls only post events; the compiling, linking and uniform
 * lookups happen when the main dispatcher runs them. A program enters the registry through
 * putShader() once it is built, so a setup call finds nothing unless the matching create event has
 * run before its own. The map and the list hold the same programs and change together under
 * m_mutex.
 */
#include "render/shadermanager.h"

#include <mutex>

#include "render/shadersources.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

ShaderManager g_shaders;

void ShaderManager::init()
{
    // Unbinds whatever program is current, so the first bind() afterwards really reaches GL.
    ShaderProgram::release();
}

void ShaderManager::clear()
{
    // Both containers own the programs, so both must be emptied to let them go. A program that a
    // caller still holds lives on until that pointer is dropped.
    std::unique_lock lock(m_mutex);
    m_shaders.clear();
    m_shaderList.clear();
}

void ShaderManager::createShader(const std::string& name, bool useFramebuffer)
{
    // Registers a program with no stages yet; the caller can fetch it by name and add them once
    // this event has run.
    g_mainDispatcher.addEvent([this, name, useFramebuffer] {
        auto program = std::make_shared<PainterShaderProgram>();
        program->setUseFramebuffer(useFramebuffer);
        putShader(name, program);
    });
}

void ShaderManager::createFragmentShader(const std::string& name, const std::string& file, bool useFramebuffer)
{
    // Resolved now and not in the event, because the path depends on the script that is making
    // this call.
    const std::string path = g_resources.resolvePath(file);
    g_mainDispatcher.addEvent([this, name, path, useFramebuffer] {
        buildFragmentShader(name, useFramebuffer, g_resources.guessFilePath(path, "frag"), nullptr);
    });
}

void ShaderManager::createFragmentShaderFromCode(const std::string& name, const std::string& code, bool useFramebuffer)
{
    // The event owns a copy of the source, so the pointer passed on stays valid for the whole
    // build.
    g_mainDispatcher.addEvent([this, name, code, useFramebuffer] { buildFragmentShader(name, useFramebuffer, {}, &code); });
}

void ShaderManager::buildFragmentShader(
    const std::string& name, bool useFramebuffer, const std::string& fragmentFile, const std::string* code)
{
    // The program stays local until it has linked. On an early return it is dropped and the name
    // remains free, so a later attempt under the same name can still register.
    auto program = std::make_shared<PainterShaderProgram>();
    program->setUseFramebuffer(useFramebuffer);
    program->addShaderFromSourceCode(ShaderType::Vertex, ShaderSources::texturedVertexSource());

    if (code) {
        if (!program->addShaderFromSourceCode(ShaderType::Fragment, *code)) {
            g_logger.error("Unable to load fragment shader '{}'", name);
            return;
        }
        if (!program->link()) {
            g_logger.error("Unable to link shader '{}'", name);
            return;
        }
    } else {
        if (!program->addShaderFromSourceFile(ShaderType::Fragment, fragmentFile)) {
            g_logger.error("Unable to load fragment shader '{}' from source file '{}'", name, fragmentFile);
            return;
        }
        if (!program->link()) {
            g_logger.error("Unable to link shader '{}' from file '{}'", name, fragmentFile);
            return;
        }
    }

    putShader(name, program);
}

void ShaderManager::setupUniforms(const std::string& name, std::vector<std::pair<int, std::string>> uniforms)
{
    g_mainDispatcher.addEvent([this, name, uniforms = std::move(uniforms)] {
        const PainterShaderProgramPtr program = getShader(name);
        // The build may have failed or not run yet; the request is then dropped and not retried.
        if (!program) return;
        for (const auto& [slot, uniform] : uniforms)
            program->bindUniformLocation(slot, uniform.c_str());
    });
}

void ShaderManager::setupItemShader(const std::string& name)
{
    setupUniforms(name, {{ITEM_ID_UNIFORM, "u_ItemId"}});
}

void ShaderManager::setupOutfitShader(const std::string& name)
{
    setupUniforms(name, {{OUTFIT_ID_UNIFORM, "u_OutfitId"}});
}

void ShaderManager::setupMountShader(const std::string& name)
{
    setupUniforms(name, {{MOUNT_ID_UNIFORM, "u_MountId"}});
}

void ShaderManager::setupMapShader(const std::string& name)
{
    setupUniforms(name,
        {{MAP_CENTER_COORD_UNIFORM, "u_MapCenterCoord"}, {MAP_GLOBAL_COORD_UNIFORM, "u_MapGlobalCoord"},
            {MAP_WALK_OFFSET_UNIFORM, "u_WalkOffset"}, {MAP_ZOOM_UNIFORM, "u_MapZoom"}});
}

void ShaderManager::setupTextShader(const std::string& name)
{
    setupUniforms(name, {{TEXT_OFFSET_UNIFORM, "u_Offset"}, {TEXT_CENTER_UNIFORM, "u_Center"}});
}

void ShaderManager::addMultiTexture(const std::string& name, const std::string& file)
{
    // Resolved before posting for the same reason as in createFragmentShader().
    const std::string path = g_resources.resolvePath(file);
    g_mainDispatcher.addEvent([this, name, path] {
        if (const PainterShaderProgramPtr program = getShader(name)) program->addMultiTexture(path);
    });
}

PainterShaderProgramPtr ShaderManager::getShader(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    const auto it = m_shaders.find(name);
    // Returns a shared pointer, so the program outlives the lock and even a clear() on another
    // thread.
    return it != m_shaders.end() ? it->second : nullptr;
}

PainterShaderProgramPtr ShaderManager::getShaderById(uint8_t id) const
{
    std::shared_lock lock(m_mutex);
    // Ids start at 1 and index the list shifted by one: id 1 is element 0, and with three programs
    // id 3 is the last valid one.
    if (id == 0 || id > m_shaderList.size()) return nullptr;
    return m_shaderList[id - 1];
}

void ShaderManager::putShader(const std::string& name, const PainterShaderProgramPtr& program)
{
    if (!program) return;
    std::unique_lock lock(m_mutex);
    // The list grows only when the name is new; otherwise a rejected program would take up an id
    // that no name leads to.
    if (!m_shaders.try_emplace(name, program).second) return;
    m_shaderList.push_back(program);
    // Taken after the push and under the same lock, so the id matches the position: the first
    // program gets 1.
    program->setId(uint8_t(m_shaderList.size()));
}

size_t ShaderManager::getShaderCount() const
{
    std::shared_lock lock(m_mutex);
    return m_shaderList.size();
}
