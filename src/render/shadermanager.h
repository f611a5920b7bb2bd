#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/paintershaderprogram.h"

// Named custom programs made of the painter's textured vertex stage and a script's fragment stage. Programs
// are referred to by name or by an 8-bit id (position in registration order, from 1). The create, setup and
// multi-texture operations post their GL work to the main dispatcher; lookups may run on any thread.
class ShaderManager
{
public:
    // Uniform slots of the named extras; 0 to 10 are the painter's.
    enum Slot : int
    {
        ITEM_ID_UNIFORM = 13,
        OUTFIT_ID_UNIFORM = 11,
        MOUNT_ID_UNIFORM = 12,
        MAP_ZOOM_UNIFORM = 14,
        MAP_WALK_OFFSET_UNIFORM = 15,
        MAP_CENTER_COORD_UNIFORM = 16,
        MAP_GLOBAL_COORD_UNIFORM = 17,
        TEXT_OFFSET_UNIFORM = 18,
        TEXT_CENTER_UNIFORM = 19
    };

    void init();
    void terminate() { clear(); }
    void clear();

    void createShader(const std::string& name, bool useFramebuffer = false);
    // The file is resolved against the calling script; "frag" is appended when it has no such extension.
    void createFragmentShader(const std::string& name, const std::string& file, bool useFramebuffer = false);
    void createFragmentShaderFromCode(const std::string& name, const std::string& code, bool useFramebuffer = false);

    void setupItemShader(const std::string& name);
    void setupOutfitShader(const std::string& name);
    void setupMountShader(const std::string& name);
    void setupMapShader(const std::string& name);
    void setupTextShader(const std::string& name);

    void addMultiTexture(const std::string& name, const std::string& file);

    PainterShaderProgramPtr getShader(const std::string& name) const;
    // Null for 0 and for ids beyond the registry.
    PainterShaderProgramPtr getShaderById(uint8_t id) const;
    // Registers without posting; a name already taken keeps its program.
    void putShader(const std::string& name, const PainterShaderProgramPtr& program);

    size_t getShaderCount() const;

private:
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view> {}(name); }
    };

    // Main thread: compiles the vertex stage and the given fragment stage, links and registers.
    void buildFragmentShader(const std::string& name, bool useFramebuffer, const std::string& fragmentFile, const std::string* code);
    // Posts: binds each name to its slot on the named program, when there is one.
    void setupUniforms(const std::string& name, std::vector<std::pair<int, std::string>> uniforms);

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, PainterShaderProgramPtr, NameHash, std::equal_to<>> m_shaders;
    std::vector<PainterShaderProgramPtr> m_shaderList;
};

extern ShaderManager g_shaders;
