#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/declarations.h"
#include "world/outfit.h"

// One creature race of the static data.
struct RaceType
{
    uint32_t raceId{ 0 };
    uint32_t category{ 0 };
    std::string name;
    Outfit outfit;
    bool hasCategory{ false };
    bool boss{ false };
};

int push_luavalue(const RaceType& race);

// Every appearance type by category and client id, loaded from the legacy file or the
// protobuf asset set, with the creature bank of the static data. Ids that are not loaded
// answer the shared empty type.
class ThingTypeManager
{
public:
    ThingTypeManager();
    ~ThingTypeManager();

    void init();
    void terminate();

    bool loadDat(std::string file);
    // Applies an override file to loaded types; false (logged) on the first bad entry, keeping those before it.
    bool loadVova(std::string file);
    // `dir` is a prefix ending with a separator; catalogue file names are appended to it.
    bool loadAppearances(const std::string& dir);
    bool loadStaticData(const std::string& dir);
    bool resolveProficienciesFile(const std::string& dir);

    const ThingTypePtr& getNullThingType() const { return m_nullThingType; }
    // Logs "Invalid thing type client id ..." and answers the empty type outside the lists.
    const ThingTypePtr& getThingType(uint16_t id, ThingCategory category) const;
    ThingType* getRawThingType(uint16_t id, ThingCategory category) const;
    // Whether the id lies inside its category's list.
    bool isValidId(uint16_t id, ThingCategory category) const
    {
        return category < ThingLastCategory && id < m_thingTypes[category].size();
    }
    // The type of an id, or null outside the lists, without a log line (asked on every query
    // of a world object).
    ThingType* findThingType(uint16_t id, ThingCategory category) const
    {
        return isValidId(id, category) ? m_thingTypes[category][id].get() : nullptr;
    }
    // Throws stdext::exception for a category above 3.
    const ThingTypeList& getThingTypes(ThingCategory category) const;
    ThingTypeList findThingTypeByAttr(ThingAttr attr, ThingCategory category) const;

    bool isDatLoaded() const { return m_datLoaded; }
    uint32_t getDatSignature() const { return m_datSignature; }
    uint16_t getContentRevision() const { return m_contentRevision; }
    const std::string& getAssetHashIdentifier() const { return m_assetHashIdentifier; }

    const ThingTypeList& getProficiencyThings();
    // The resolved file while game feature 135 is on and the file exists; else empty.
    std::string getProficienciesFile() const;
    std::string getCyclopediaItemName(uint16_t id) const;

    const RaceType& getRaceData(uint32_t raceId) const;
    std::vector<RaceType> getRacesByName(const std::string& name) const;
    const std::vector<RaceType>& getRaces() const { return m_races; }

    // The parsed catalogue of an asset folder, cached until another folder is asked for.
    const nlohmann::json& getCatalogContent(const std::string& dir);
    void clearCatalogContent();

private:
    // The catalogue's file of a type (the last entry of that type); empty when none.
    std::string catalogFile(const std::string& dir, const std::string& type);
    void buildProficiencyCache();

    std::array<ThingTypeList, ThingLastCategory> m_thingTypes;
    std::vector<RaceType> m_races;
    ThingTypePtr m_nullThingType;
    bool m_datLoaded{ false };
    uint32_t m_datSignature{ 0 };
    uint16_t m_contentRevision{ 0 };
    std::string m_assetHashIdentifier;
    std::string m_proficienciesFile;
    std::string m_catalogPath;
    std::unique_ptr<nlohmann::json> m_catalogContent;
    ThingTypeList m_proficiencyThings;
    bool m_proficiencyCacheStale{ true };
};

extern ThingTypeManager g_things;
