#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class ShaderType : uint32_t
{
    Vertex = 0x8B31, // GL_VERTEX_SHADER
    Fragment = 0x8B30 // GL_FRAGMENT_SHADER
};

// One compiled GL shader object. Created and used on the render thread; its GL name is deleted there.
class Shader
{
public:
    explicit Shader(ShaderType type);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Compiles the text behind a prefix that turns the GLSL ES precision words into nothing.
    bool compileSourceCode(const std::string& sourceCode);
    // Reads the file through the file system and compiles it; an unreadable file is logged.
    bool compileSourceFile(const std::string& sourceFile);
    std::string log() const;

    uint32_t getShaderId() const { return m_shaderId; }
    ShaderType getShaderType() const { return m_shaderType; }

private:
    uint32_t m_shaderId {0};
    ShaderType m_shaderType;
};

using ShaderPtr = std::shared_ptr<Shader>;
