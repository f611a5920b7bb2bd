/*
 * Builds the tables of thing types, one per category and indexed by client id, and answers lookups
 * in them. They are filled by loadDat from a binary file or by loadAppearances from protobuf data
 * named in a JSON catalogue; in single-file mode the latter only adds flags to items already
 * loaded. init has to run first, as it creates the shared null type that stands in every unused
 * slot. Race data is found through the same cached catalogue, and loadVova applies its nodes to
 * existing types. The loaders log standard exceptions and return false.
 */
#include "assets/thingtypemanager.h"
#include "runtime/stdext_cast.h"
#include "markup/vovanode.h"
#include "markup/vovaexception.h"
#include "markup/vovadocument.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "assets/proto/appearances.pb.h"
#include "assets/proto/staticdata.pb.h"
#include "assets/spriteappearances.h"
#include "assets/thingtype.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/jsonnesting.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"

ThingTypeManager g_things;

namespace {

// Returned by reference from getRaceData for unknown ids, so it has to outlive every call.
const RaceType EmptyRaceType;

// Catalogue names are joined to the asset folder as they stand: only plain relative names
// are accepted, so an entry cannot reach outside the folder.
bool isPlainRelativeName(const std::string& name)
{
    // Accepts "sprites/a.bin" but refuses "/a.bin", "../a.bin" and "c:a.bin". The test for two
    // dots covers the whole name, so "a..b" is refused as well.
    return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

// The catalogue entry's file, or empty (logged) when the name is not a plain relative one.
std::string entryFile(const nlohmann::json& entry, const std::string& type)
{
    // A missing key gives an empty string, which the name check refuses and logs. A value that is
    // not a string makes json throw, which ends the caller's load.
    const std::string file = entry.value("file", std::string());
    if (isPlainRelativeName(file))
        return file;
    g_logger.warning("Skipping catalog entry '{}' of type '{}': only plain relative file names are accepted", file, type);
    return {};
}

// Reads and parses a whole protobuf file. A failed read and a failed parse both surface as the
// caller's error text; the reason for a read failure is dropped.
template<typename Message> void parseFile(Message& message, const std::string& path, const char* error)
{
    std::string content;
    try {
        content = g_resources.readFileContents(path);
    } catch (const std::exception&) {
        throw stdext::exception(error);
    }
    if (!message.ParseFromString(content))
        throw stdext::exception(error);
}

} // namespace

ThingTypeManager::ThingTypeManager() = default;
ThingTypeManager::~ThingTypeManager() = default;

void ThingTypeManager::init()
{
    // One null object is shared by all unused slots, so lookups within a table give a usable
    // pointer and callers test isNull. It must exist before any table is filled.
    m_nullThingType = std::make_shared<ThingType>();
    // Slot 0 exists in each category even before anything is loaded.
    for (auto& types : m_thingTypes)
        types.assign(1, m_nullThingType);
}

void ThingTypeManager::terminate()
{
    for (auto& types : m_thingTypes)
        types.clear();
    m_races.clear();
    // From here until the next init, getThingType returns an empty pointer for every id. This is
    // why callers test the pointer as well as isNull.
    m_nullThingType.reset();
    m_proficienciesFile.clear();
    m_proficiencyThings.clear();
    m_proficiencyCacheStale = true;
    clearCatalogContent();
}

// Reads every category from one binary stream. The load state is reset up front, so a failure
// while reading leaves m_datLoaded false, though the tables keep whatever was filled by then.
bool ThingTypeManager::loadDat(std::string file)
{
    m_datLoaded = false;
    m_datSignature = 0;
    m_contentRevision = 0;
    try {
        file = g_resources.guessFilePath(file, "dat");
        const FileStreamPtr fin = g_resources.openFile(file);
        fin->cache(true);

        m_datSignature = fin->getU32();
        // The revision is the low 16 bits of the signature: 0x12345678 gives 0x5678.
        m_contentRevision = static_cast<uint16_t>(m_datSignature);

        // All the table sizes come before the first type in the stream, so this loop has to finish
        // first. The stored number is the highest id: 500 gives 501 slots, 0 to 500, each holding
        // the null type for now.
        for (auto& types : m_thingTypes) {
            const int count = fin->getU16();
            types.clear();
            types.resize(static_cast<size_t>(count) + 1, m_nullThingType);
        }

        for (int category = ThingCategoryItem; category < ThingLastCategory; ++category) {
            auto& types = m_thingTypes[static_cast<size_t>(category)];
            // Item ids start at 100; slots 0 to 99 keep the null type.
            const size_t firstId = category == ThingCategoryItem ? 100 : 1;
            for (size_t id = firstId; id < types.size(); ++id) {
                auto type = std::make_shared<ThingType>();
                // The id comes from the position in the stream, so each call must consume exactly
                // its own record or all later types are misread.
                type->unserialize(static_cast<uint16_t>(id), static_cast<ThingCategory>(category), fin);
                types[id] = std::move(type);
            }
        }

        // Set before the script callback, so that a handler asking for the load state sees it as
        // done.
        m_datLoaded = true;
        g_lua.callGlobalField("g_things", "onLoadDat", file);
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to read dat '{}': {}'", file, e.what());
        return false;
    }
}

// Works in two modes. Single-file mode merges flags into the item table; otherwise the catalogue
// supplies sprite sheets and one appearances file, from which all tables are rebuilt.
bool ThingTypeManager::loadAppearances(const std::string& dir)
{
    try {
        // The inner try keeps a missing hash file from ending the load; a fixed text takes its
        // place.
        try {
            m_assetHashIdentifier = g_resources.readFileContents(g_resources.resolvePath(g_resources.guessFilePath(dir + "assets", "json.sha256")));
        } catch (const std::exception& e) {
            m_assetHashIdentifier = "appearancesHash";
            g_logger.warning("Cannot load asset hash identifier from assets.json.sha256: {}", e.what());
        }

        vantorel::protobuf::appearances::Appearances appearances;

        // Legacy sprites with protobuf flags: the argument names the appearances file and only
        // the flags of the loaded items change.
        if (g_game.getFeature(Zel::GameSingleFileAppearances)) {
            parseFile(appearances, g_resources.guessFilePath(dir, "dat"), "Couldn't parse appearances.dat.");
            for (const auto& object : appearances.object()) {
                // The item table has to be loaded beforehand: ids past its end are logged and
                // skipped.
                if (ThingType* type = getRawThingType(static_cast<uint16_t>(object.id()), ThingCategoryItem))
                    type->applyAppearanceFlags(object.flags());
            }
            return true;
        }

        // The old sheets go before the catalogue is read, so a later failure does not bring them
        // back.
        g_spriteAppearances.unload();
        std::string appearancesFile;
        int lastSpriteId = 0;
        for (const auto& entry : getCatalogContent(dir)) {
            // json's value() throws on anything that is not an object, and one odd entry would
            // then end the load.
            if (!entry.is_object())
                continue;
            const std::string type = entry.value("type", std::string());
            if (type == "appearances") {
                // If several appearances entries have acceptable names, the last one counts.
                if (auto file = entryFile(entry, type); !file.empty())
                    appearancesFile = std::move(file);
            } else if (type == "sprite") {
                auto file = entryFile(entry, type);
                if (file.empty())
                    continue;
                auto sheet = std::make_shared<SpriteSheet>(entry.value("firstspriteid", 0), entry.value("lastspriteid", 0),
                                                           entry.value("spritetype", 0), std::move(file));
                const int capacity = sheet->getSpritesPerSheet();
                // A sheet cannot claim more ids than it has room for. With firstId 100 and a
                // capacity of 144 the last possible id is 243, so a given 300 is lowered to 243.
                if (sheet->lastId >= sheet->firstId + capacity) {
                    const int given = sheet->lastId;
                    sheet->lastId = sheet->firstId + capacity - 1;
                    g_logger.debug("Sprite sheet '{}' lastspriteid {} exceeds capacity {}, clamping to {}", sheet->file, given,
                                   sheet->lastId, sheet->lastId);
                }
                // Taken after the clamp, so ids that were cut off do not raise the sprite count.
                lastSpriteId = std::max(lastSpriteId, sheet->lastId);
                g_spriteAppearances.addSpriteSheet(sheet);
            }
        }
        // Ids count from 0, so a highest id of 999 means 1000 sprites.
        g_spriteAppearances.setSpritesCount(lastSpriteId + 1);
        // Sheets and path are set before any appearance is mapped, because unserializeAppearance
        // looks up a sheet for each frame group to size the type.
        g_spriteAppearances.setPath(dir);

        parseFile(appearances, fmt::format("{}{}", dir, appearancesFile), "Couldn't parse appearances lib.");

        // Indexed directly by category, so the order must follow the ThingCategory enum from
        // ThingCategoryItem on.
        const google::protobuf::RepeatedPtrField<vantorel::protobuf::appearances::Appearance>* lists[] = {
            &appearances.object(), &appearances.outfit(), &appearances.effect(), &appearances.missile()
        };
        for (int category = ThingCategoryItem; category < ThingLastCategory; ++category) {
            const auto& list = *lists[category];
            // The ids may be unsorted and have gaps, so the largest one sizes the table: ids 100
            // and 105 give 106 slots, with the null type in the unused ones.
            uint32_t highest = 0;
            for (const auto& appearance : list)
                highest = std::max(highest, appearance.id());
            // Client ids are 16-bit: a larger id is damaged data, not a reason to allocate.
            if (highest > 65535)
                throw stdext::exception("appearance id {} in category {} is above 65535", highest, category);

            auto& types = m_thingTypes[static_cast<size_t>(category)];
            types.assign(list.empty() ? 1 : static_cast<size_t>(highest) + 1, m_nullThingType);
            for (const auto& appearance : list) {
                auto type = std::make_shared<ThingType>();
                // The check above ensures that this cast loses no bits. When an id occurs twice,
                // the later appearance replaces the earlier one.
                const auto id = static_cast<uint16_t>(appearance.id());
                type->unserializeAppearance(id, static_cast<ThingCategory>(category), appearance);
                types[id] = std::move(type);
            }
        }

        m_datLoaded = true;
        // The cached list still holds types from the former table, so the next request must
        // rebuild it.
        m_proficiencyCacheStale = true;
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load '{}' (Appearances): {}", dir, e.what());
        return false;
    }
}

bool ThingTypeManager::loadStaticData(const std::string& dir)
{
    try {
        vantorel::protobuf::staticdata::Staticdata data;
        parseFile(data, fmt::format("{}{}", dir, catalogFile(dir, "staticdata")), "Couldn't parse staticdata lib.");

        // Cleared only after the file has parsed, so a failed parse keeps the former races.
        m_races.clear();
        m_races.reserve(static_cast<size_t>(data.monsters_size() + data.bosses_size()));
        const auto addRace = [this](const vantorel::protobuf::staticdata::Creature& creature, bool boss) {
            RaceType race;
            race.raceId = creature.raceid();
            race.category = creature.category();
            race.name = creature.name();
            race.hasCategory = creature.has_category();
            race.boss = boss;
            const auto& outfit = creature.outfit();
            // A nonzero lookitem means the creature is shown as an item; its look type, addons and
            // colours are then ignored.
            if (outfit.lookitem() == 0) {
                race.outfit.setId(static_cast<uint16_t>(outfit.looktype()));
                race.outfit.setAddons(static_cast<uint8_t>(outfit.lookaddons()));
                if (outfit.has_colors()) {
                    race.outfit.setHead(static_cast<uint8_t>(outfit.colors().head()));
                    race.outfit.setBody(static_cast<uint8_t>(outfit.colors().body()));
                    race.outfit.setLegs(static_cast<uint8_t>(outfit.colors().legs()));
                    race.outfit.setFeet(static_cast<uint8_t>(outfit.colors().feet()));
                }
            } else {
                race.outfit.setAuxId(static_cast<uint16_t>(outfit.lookitem()));
            }
            m_races.push_back(std::move(race));
        };
        // Monsters are stored ahead of bosses, so getRaceData finds the monster if both share an
        // id.
        for (const auto& monster : data.monsters())
            addRace(monster, false);
        for (const auto& boss : data.bosses())
            addRace(boss, true);
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load '{}' (StaticData): {}", dir, e.what());
        return false;
    }
}

// Only finds and stores the path; the file is not read here. The path is cleared first, so each
// failure leaves it empty, which getProficienciesFile reports as no file.
bool ThingTypeManager::resolveProficienciesFile(const std::string& dir)
{
    m_proficienciesFile.clear();
    if (!g_game.getFeature(Zel::GameWeaponProficiency))
        return false;
    try {
        const std::string name = catalogFile(dir, "proficiencies");
        // A catalogue without such an entry is not an error, so nothing is logged.
        if (name.empty())
            return false;
        const std::string path = fmt::format("{}{}", dir, name);
        if (!g_resources.fileExists(path))
            return false;
        m_proficienciesFile = path;
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load '{}' (Proficiencies): {}", dir, e.what());
        return false;
    }
}

// Returns the last acceptable entry of the type, or an empty string. A refused name does not
// displace an earlier good one. Errors from reading the catalogue pass through, so callers keep
// this inside a try block.
std::string ThingTypeManager::catalogFile(const std::string& dir, const std::string& type)
{
    std::string file;
    for (const auto& entry : getCatalogContent(dir)) {
        if (entry.is_object() && entry.value("type", std::string()) == type) {
            if (auto name = entryFile(entry, type); !name.empty())
                file = std::move(name);
        }
    }
    return file;
}

// Parses the catalogue once per path and then serves the stored copy, so changes on disk go
// unnoticed until clearCatalogContent or a different path. The reference is valid until either of
// these.
const nlohmann::json& ThingTypeManager::getCatalogContent(const std::string& dir)
{
    const std::string path = g_resources.resolvePath(g_resources.guessFilePath(dir + "catalog-content", "json"));
    if (m_catalogContent && path == m_catalogPath)
        return *m_catalogContent;

    const std::string text = g_resources.readFileContents(path);
    // The depth is checked on the raw text, before a tree is built from it.
    if (!jsonNestingWithin(text))
        throw stdext::exception("'{}' nests deeper than {} levels", path, MAX_JSON_NESTING);
    // Parsing into a local first means that a throw leaves the former content and its path
    // together.
    auto content = std::make_unique<nlohmann::json>(nlohmann::json::parse(text));
    m_catalogContent = std::move(content);
    m_catalogPath = path;
    return *m_catalogContent;
}

void ThingTypeManager::clearCatalogContent()
{
    m_catalogContent.reset();
    m_catalogPath.clear();
}

// An id out of range is logged and gives the null type; an unused slot gives it without a message.
// The result refers to the table slot itself, so copy the pointer if it must survive a reload.
const ThingTypePtr& ThingTypeManager::getThingType(uint16_t id, ThingCategory category) const
{
    // The category has to be tested first, because the second test uses it as an index.
    if (category >= ThingLastCategory || id >= m_thingTypes[category].size()) {
        g_logger.error("Invalid thing type client id {} in category {}", id, static_cast<int>(category));
        return m_nullThingType;
    }
    return m_thingTypes[category][id];
}

// Differs from getThingType in giving nullptr out of range, though an unused slot still yields the
// null type's address. The table keeps ownership.
ThingType* ThingTypeManager::getRawThingType(uint16_t id, ThingCategory category) const
{
    if (category >= ThingLastCategory || id >= m_thingTypes[category].size()) {
        g_logger.error("Invalid thing type client id {} in category {}", id, static_cast<int>(category));
        return nullptr;
    }
    return m_thingTypes[category][id].get();
}

// Returns a reference and has no list to offer for a bad category, so it throws.
const ThingTypeList& ThingTypeManager::getThingTypes(ThingCategory category) const
{
    if (category >= ThingLastCategory)
        throw stdext::exception("invalid thing type category {}", static_cast<int>(category));
    return m_thingTypes[category];
}

ThingTypeList ThingTypeManager::findThingTypeByAttr(ThingAttr attr, ThingCategory category) const
{
    ThingTypeList found;
    const uint64_t mask = ThingType::thingAttrToThingFlagAttr(attr);
    // An attribute without a flag bit matches nothing, and the category is not checked in that
    // case.
    if (mask == 0)
        return found;
    for (const auto& type : getThingTypes(category)) {
        if (type->hasFlag(mask))
            found.push_back(type);
    }
    return found;
}

// Built on first use after a load. The returned list is refilled in place when the cache goes
// stale, so do not hold on to it across loads.
const ThingTypeList& ThingTypeManager::getProficiencyThings()
{
    if (m_proficiencyCacheStale)
        buildProficiencyCache();
    return m_proficiencyThings;
}

void ThingTypeManager::buildProficiencyCache()
{
    m_proficiencyThings.clear();
    for (const auto& type : m_thingTypes[ThingCategoryItem]) {
        if (!type->isNull() && type->getProficiencyId() != 0)
            m_proficiencyThings.push_back(type);
    }
    m_proficiencyCacheStale = false;
}

// Feature and file are checked again on each call, since either can change after the path was
// resolved.
std::string ThingTypeManager::getProficienciesFile() const
{
    if (!g_game.getFeature(Zel::GameWeaponProficiency) || m_proficienciesFile.empty() || !g_resources.fileExists(m_proficienciesFile))
        return {};
    return m_proficienciesFile;
}

std::string ThingTypeManager::getCyclopediaItemName(uint16_t id) const
{
    const auto& type = getThingType(id, ThingCategoryItem);
    if (!type || type->isNull())
        return {};
    // The market name takes precedence; the type's own name is used when that is empty.
    return type->getMarketData().name.empty() ? type->getName() : type->getMarketData().name;
}

// Scans linearly and returns the first match, or the shared empty race. The reference lasts until
// the races are loaded again.
const RaceType& ThingTypeManager::getRaceData(uint32_t raceId) const
{
    for (const auto& race : m_races) {
        if (race.raceId == raceId)
            return race;
    }
    return EmptyRaceType;
}

// Matches any part of the name and is case-sensitive; an empty search text matches every race. The
// results are copies, so they survive a reload.
std::vector<RaceType> ThingTypeManager::getRacesByName(const std::string& name) const
{
    std::vector<RaceType> races;
    for (const auto& race : m_races) {
        if (race.name.find(name) != std::string::npos)
            races.push_back(race);
    }
    return races;
}

// Applies the nodes of a file to types that are already loaded. The first bad node ends the load,
// and changes made by the nodes before it remain.
bool ThingTypeManager::loadVova(std::string file)
{
    try {
        file = g_resources.guessFilePath(file, "vova");
        const auto document = VOVADocument::parse(file);
        for (const auto& categoryNode : document->children()) {
            ThingCategory category;
            const std::string& tag = categoryNode->tag();
            if (tag == "creatures")
                category = ThingCategoryCreature;
            else if (tag == "items")
                category = ThingCategoryItem;
            else if (tag == "effects")
                category = ThingCategoryEffect;
            else if (tag == "missiles")
                category = ThingCategoryMissile;
            else
                throw VOVAException(categoryNode, "not a valid thing category");

            for (const auto& typeNode : categoryNode->children()) {
                const auto id = stdext::safe_cast<uint16_t>(typeNode->tag());
                const auto& type = getThingType(id, category);
                // The null type is refused because all unused ids share that one object: writing
                // to it would change every one of them.
                if (!type || type->isNull())
                    throw VOVAException(typeNode, "thing not found");
                type->unserializeVova(typeNode);
            }
        }
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to read dat qvml '{}': {}'", file, e.what());
        return false;
    }
}
