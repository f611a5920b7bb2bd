#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/shader.h"
#include "script/luaobject.h"

// A GL program built from shaders, with a table of uniform locations by slot number. Every GL call happens
// on the render thread; the program's GL name is deleted there.
class ShaderProgram : public LuaObject
{
public:
    static constexpr size_t MAX_UNIFORM_LOCATIONS = 30;

    ShaderProgram();
    ~ShaderProgram() override;

    bool addShader(const ShaderPtr& shader);
    bool addShaderFromSourceCode(ShaderType shaderType, const std::string& sourceCode);
    bool addShaderFromSourceFile(ShaderType shaderType, const std::string& sourceFile);
    void removeShader(const ShaderPtr& shader);
    void removeAllShaders();
    virtual bool link();
    // Makes the program current, linking it first when needed; false when it already was current or the
    // link failed (the current program is then left as it was).
    bool bind();
    static void release();
    std::string log() const;

    int getAttributeLocation(const char* name) const;
    void bindAttributeLocation(int location, const char* name);
    // Looks the uniform up in the linked program; -1 when it has no such uniform.
    void bindUniformLocation(int location, const char* name);
    int getUniformLocation(int location) const
    {
        return location >= 0 && size_t(location) < MAX_UNIFORM_LOCATIONS ? m_uniformLocations[size_t(location)] : -1;
    }

    bool isLinked() const { return m_linked; }
    bool isBound() const { return m_currentProgram == m_programId; }
    uint32_t getProgramId() const { return m_programId; }
    uint64_t getProgramHash() const { return m_hash; }
    const std::vector<ShaderPtr>& getShaders() const { return m_shaders; }

    // The program last made current by bind(); 0 for none.
    static uint32_t getCurrentProgram() { return m_currentProgram; }

protected:
    bool m_linked {false};
    uint32_t m_programId {0};
    uint64_t m_hash {0};
    std::vector<ShaderPtr> m_shaders;
    std::array<int, MAX_UNIFORM_LOCATIONS> m_uniformLocations;

    static uint32_t m_currentProgram;
};

using ShaderProgramPtr = std::shared_ptr<ShaderProgram>;
