/*
 * Turns a legacy appearance file into a JSON document on request from the command line.
 * parseRequest takes its flags out of the argument list and fills a Request. run then loads the
 * file through g_things, goes through the categories and writes the text to a file or to standard
 * output. Keys come out in the order in which the code assigns them, because the document is an
 * ordered_json. Both functions report failure by throwing, so a normal return from run means the
 * document was produced.
 */
#include "assets/datdump.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "script/luainterface.h"
#include "session/game.h"

namespace datdump {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view DumpFlag = "--dump-dat-to-json";
constexpr std::string_view OutputFlag = "--dump-dat-output";
constexpr std::string_view CompactFlag = "--dump-dat-compact";

// Ties a JSON key to an attribute number. The keys are spelled out because some differ from the
// enumerator: "ignoreLook" stands for ThingAttrLook and "hasLight" for ThingAttrLight.
struct FlagKey
{
    const char* key;
    ThingAttr attr;
};

// The order here is the order of the keys under "flags". ThingAttrMinimapColor and
// ThingAttrLensHelp are not listed; thingTypeToJson writes those two as values of their own.
constexpr FlagKey ItemFlags[] = {
    { "floorChange", ThingAttrFloorChange },
    { "ground", ThingAttrGround },
    { "groundBorder", ThingAttrGroundBorder },
    { "onTop", ThingAttrOnTop },
    { "onBottom", ThingAttrOnBottom },
    { "fullGround", ThingAttrFullGround },
    { "notWalkable", ThingAttrNotWalkable },
    { "notPathable", ThingAttrNotPathable },
    { "blockProjectile", ThingAttrBlockProjectile },
    { "container", ThingAttrContainer },
    { "stackable", ThingAttrStackable },
    { "forceUse", ThingAttrForceUse },
    { "multiUse", ThingAttrMultiUse },
    { "writable", ThingAttrWritable },
    { "writableOnce", ThingAttrWritableOnce },
    { "chargeable", ThingAttrChargeable },
    { "fluidContainer", ThingAttrFluidContainer },
    { "splash", ThingAttrSplash },
    { "hasElevation", ThingAttrElevation },
    { "hasDisplacement", ThingAttrDisplacement },
    { "hasLight", ThingAttrLight },
    { "notMoveable", ThingAttrNotMoveable },
    { "pickupable", ThingAttrPickupable },
    { "hangable", ThingAttrHangable },
    { "hookSouth", ThingAttrHookSouth },
    { "hookEast", ThingAttrHookEast },
    { "rotateable", ThingAttrRotateable },
    { "dontHide", ThingAttrDontHide },
    { "translucent", ThingAttrTranslucent },
    { "lyingCorpse", ThingAttrLyingCorpse },
    { "animateAlways", ThingAttrAnimateAlways },
    { "ignoreLook", ThingAttrLook },
    { "cloth", ThingAttrCloth },
    { "market", ThingAttrMarket },
    { "usable", ThingAttrUsable },
    { "wrapable", ThingAttrWrapable },
    { "unwrapable", ThingAttrUnwrapable },
    { "wearOut", ThingAttrWearOut },
    { "clockExpire", ThingAttrClockExpire },
    { "expire", ThingAttrExpire },
    { "expireStop", ThingAttrExpireStop },
    { "podium", ThingAttrPodium },
    { "topEffect", ThingAttrTopEffect },
    { "defaultAction", ThingAttrDefaultAction },
    { "decoKit", ThingAttrDecoKit },
};

// Accepts "--flag=value" and "--flag value". In the second form the value is erased from the
// vector, so after either form the flag still stands at index and the caller has one element left
// to erase. With { "app", "--dump-dat-output", "a.json" } and index 1 it answers "a.json" and
// leaves { "app", "--dump-dat-output" }.
std::optional<std::string> readFlagValue(std::vector<std::string>& arguments, size_t index, std::string_view flag)
{
    const std::string& argument = arguments[index];
    // The size test comes first so that argument[flag.size()] exists. Nothing after the '=' gives
    // an empty string, which counts as a value and not as nullopt.
    if (argument.size() > flag.size() && argument.starts_with(flag) && argument[flag.size()] == '=')
        return argument.substr(flag.size() + 1);
    if (argument == flag && index + 1 < arguments.size()) {
        // Copied before the erase, which destroys or overwrites that element.
        std::string value = arguments[index + 1];
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1);
        return value;
    }
    return std::nullopt;
}

std::string categoryToString(int category)
{
    switch (category) {
        case ThingCategoryItem: return "items";
        case ThingCategoryCreature: return "creatures";
        case ThingCategoryEffect: return "effects";
        case ThingCategoryMissile: return "missiles";
        default: return "unknown (fixme bug in the source code!)";
    }
}

// Absence is written as the string "none", so the key is present either way. The value is an
// argument and therefore computed even when present is false; the displacement and light entries
// use a conditional instead, which calls their getters only when there is something to read.
template<typename T> Json valueOrNone(bool present, T value) { return present ? Json(value) : Json("none"); }

void addFlags(Json& object, const ThingType& type)
{
    Json flags = Json::object();
    for (const auto& [key, attr] : ItemFlags)
        flags[key] = type.hasAttr(attr) ? Json(true) : Json("none");
    object["flags"] = std::move(flags);
}

Json thingTypeToJson(const ThingType& type, int category, uint16_t id)
{
    Json object = Json::object();
    object["id"] = id;
    object["category"] = categoryToString(category);
    object["name"] = type.getName();
    // An empty description leaves the key out altogether, unlike the "none" entries.
    if (const std::string description = type.getDescription(); !description.empty())
        object["description"] = description;
    object["size"] = Json{ { "width", type.getWidth() }, { "height", type.getHeight() }, { "layers", type.getLayers() } };
    object["patterns"] = Json{ { "x", type.getNumPatternX() }, { "y", type.getNumPatternY() }, { "z", type.getNumPatternZ() } };
    object["animationPhases"] = type.getAnimationPhases();
    object["displacement"] = type.hasDisplacement()
                                 ? Json{ { "x", type.getDisplacementX() }, { "y", type.getDisplacementY() } }
                                 : Json("none");
    // Creatures, effects and missiles end here, so the keys below appear on items alone.
    if (category != ThingCategoryItem)
        return object;

    object["groundSpeed"] = valueOrNone(type.hasAttr(ThingAttrGround), type.getGroundSpeed());
    object["elevation"] = valueOrNone(type.hasAttr(ThingAttrElevation), type.getElevation());
    object["light"] = type.hasLight() ? Json{ { "intensity", type.getLight().intensity }, { "color", type.getLight().color } }
                                      : Json("none");
    object["minimapColor"] = valueOrNone(type.hasMiniMapColor(), type.getMinimapColor());
    object["lensHelp"] = valueOrNone(type.hasLensHelp(), type.getLensHelp());
    addFlags(object, type);
    return object;
}

} // namespace

// Element 0 is the program, so the search starts at 1 and an index of 0 can mean "not found". On
// success the program name is the one argument left.
std::optional<Request> parseRequest(std::vector<std::string>& arguments)
{
    size_t index = 0;
    for (size_t i = 1; i < arguments.size(); ++i) {
        // A prefix match: a longer word that starts like the flag but has no '=' after it is
        // picked too, and then fails for want of a value.
        if (arguments[i].size() >= DumpFlag.size() && arguments[i].starts_with(DumpFlag)) {
            index = i;
            break;
        }
    }
    if (index == 0)
        return std::nullopt;

    const auto value = readFlagValue(arguments, index, DumpFlag);
    if (!value)
        throw std::runtime_error("--dump-dat-to-json requires an argument (e.g. --dump-dat-to-json=version)");

    Request request;
    // The value serves twice: "860" gives the path "data/things/860/Quelra.dat" and the client
    // version 860.
    request.inputPath = "data/things/" + *value + "/Quelra.dat";
    request.clientVersion = std::stoi(*value);
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(index));

    // Each pass looks at position 1 and either erases it or throws, so the loop ends. Arguments
    // that stood before the dump flag are examined as well. An output flag at the very end with no
    // value falls through to the last branch.
    while (arguments.size() > 1) {
        if (auto output = readFlagValue(arguments, 1, OutputFlag)) {
            request.outputPath = std::move(*output);
            arguments.erase(arguments.begin() + 1);
        } else if (arguments[1] == CompactFlag) {
            request.compact = true;
            arguments.erase(arguments.begin() + 1);
        } else {
            throw std::runtime_error("unknown datdump argument: " + arguments[1]);
        }
    }
    return request;
}

int run(const Request& request)
{
    if (request.inputPath.empty())
        throw std::invalid_argument("--dump-dat-to-json requires a DAT file path (e.g. --dump-dat-to-json=data/Quelra.dat)");

    g_lua.init();
    g_things.init();

    // Version and features are set ahead of loadDat so that they hold while the file is read. The
    // steps add up: 1057 enables all three features, 1000 just the first, and a version of 0
    // leaves g_game as it was.
    if (request.clientVersion > 0) {
        g_game.setClientVersion(static_cast<uint16_t>(request.clientVersion));
        if (request.clientVersion >= 960)
            g_game.enableFeature(Zel::GameSpriteIdsU32);
        if (request.clientVersion >= 1050)
            g_game.enableFeature(Zel::GameAnimatorPhases);
        if (request.clientVersion >= 1057)
            g_game.enableFeature(Zel::GameOutfitFrameGroups);
    }

    if (!g_things.loadDat(request.inputPath))
        throw std::runtime_error("unable to load DAT file: " + request.inputPath);

    Json document = Json::object();
    document["datSignature"] = g_things.getDatSignature();
    document["contentRevision"] = g_things.getContentRevision();
    document["clientVersion"] = g_game.getClientVersion();
    Json categories = Json::object();
    for (int category = ThingCategoryItem; category < ThingLastCategory; ++category) {
        const auto& types = g_things.getThingTypes(static_cast<ThingCategory>(category));
        // An id is a position in the list and is narrowed to uint16_t below. A list of 65536
        // entries ends at id 65535, the largest that fits.
        if (types.size() > 65536)
            throw std::runtime_error("thing list for category " + categoryToString(category) + " exceeds uint16_t range (" +
                                     std::to_string(types.size() - 1) + " entries)");
        Json list = Json::array();
        // Slot 0 is passed over, and empty slots are too, so the ids in the output may have gaps.
        for (size_t id = 1; id < types.size(); ++id) {
            if (types[id] && !types[id]->isNull())
                list.push_back(thingTypeToJson(*types[id], category, static_cast<uint16_t>(id)));
        }
        categories[categoryToString(category)] = std::move(list);
    }
    document["categories"] = std::move(categories);

    // Serialised before the output file is opened: dump throws on text that is not valid UTF-8,
    // and an existing file is then not yet truncated.
    const std::string text = request.compact ? document.dump() : document.dump(2);
    if (!request.outputPath.empty()) {
        // Binary mode keeps the line ends as '\n' on Windows too.
        std::ofstream out(request.outputPath, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("unable to open output file: " + request.outputPath);
        out << text << '\n';
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Shut down in the reverse order of the init calls.
    g_things.terminate();
    g_lua.terminate();
    return 1;
}

} // namespace datdump
