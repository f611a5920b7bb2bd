#pragma once

#include <string>

#include "markup/declarations.h"
#include "render/particledeclarations.h"
#include "script/luaobject.h"

// A named effect of a particles file: a private copy of its "Effect" node, from which every effect of this
// type is built.
class ParticleEffectType : public LuaObject
{
public:
    // Keeps a clone of the node and reads "name" and "description"; the systems are read when an effect is
    // created.
    void load(const VOVANodePtr& node);

    const std::string& getName() const { return m_name; }
    const std::string& getDescription() const { return m_description; }
    const VOVANodePtr& getNode() const { return m_node; }

private:
    std::string m_name;
    std::string m_description;
    VOVANodePtr m_node;
};
