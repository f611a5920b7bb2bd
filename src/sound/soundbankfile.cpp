// Reading one protobuf sound bank into the tables of the sound bank.
#include <algorithm>
#include <sstream>

#include "assets/proto/sounds.pb.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "sound/soundmanager.h"

namespace sounds = vantorel::protobuf::sounds;

namespace {

// Names from the catalogue and the banks stay inside the audio folder: relative, without "..".
bool isContainedName(const std::string& name)
{
    // An empty name passes this test and the loop below.
    if (!name.empty() && name.front() == '/')
        return false;
    // Compares whole segments between slashes: "a/../b" is refused at its second segment, while
    // "a..b" passes. Allowing start to equal the size covers an empty last segment, as in "a/",
    // and is the largest position compare accepts.
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// Nothing is stored until the file has been read and parsed, so a bank that fails there leaves the
// tables as they were. Later banks add to earlier ones: for effects, ambiences and music the first
// entry of an id stays, while a sound's file name is replaced by the latest.
bool SoundManager::loadFromProtobuf(const std::string& directory, const std::string& fileName)
{
    try {
        if (!isContainedName(fileName))
            throw stdext::exception("the name is not a relative path inside the audio folder");

        const std::string path = g_resources.resolvePath(fmt::format("{}{}", directory, fileName));
        std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
        g_resources.readFileStream(path, stream);
        sounds::Sounds bank;
        if (!bank.ParseFromIstream(&stream))
            throw stdext::exception("Couldn't parse appearances lib.");

        for (const auto& sound : bank.sound()) {
            // A refused name costs only this sound; the rest of the bank still loads.
            if (!isContainedName(sound.filename())) {
                g_logger.error("Failed to load soundbank '{}': sound {} names a file outside the audio folder: '{}'", fileName,
                               sound.id(), sound.filename());
                continue;
            }
            m_clientSoundFiles[sound.id()] = sound.filename();
        }

        for (const auto& effect : bank.numeric_sound_effect()) {
            ClientSoundEffect entry;
            entry.id = effect.id();
            entry.type = static_cast<uint32_t>(effect.numeric_sound_type());
            entry.pitchMin = effect.random_pitch().min_value();
            entry.pitchMax = effect.random_pitch().max_value();
            entry.volumeMin = effect.random_volume().min_value();
            entry.volumeMax = effect.random_volume().max_value();
            // Both kinds may be filled; playClientSoundEffect then prefers the random list.
            if (effect.has_random_sound_effect())
                entry.randomSoundIds.assign(effect.random_sound_effect().random_sound_id().begin(),
                                            effect.random_sound_effect().random_sound_id().end());
            if (effect.has_simple_sound_effect())
                entry.soundId = effect.simple_sound_effect().sound_id();
            // emplace leaves an existing entry alone, so an id that is already known keeps its
            // first definition.
            m_clientSoundEffects.emplace(entry.id, std::move(entry));
        }

        for (const auto& stream : bank.ambience_stream()) {
            ClientLocationAmbient entry;
            entry.id = stream.id();
            entry.loopingSoundId = stream.looping_sound_id();
            for (const auto& delayed : stream.delayed_effects())
                entry.delayedEffects.emplace_back(delayed.numeric_sound_effect_id(), delayed.delay_seconds());
            m_clientLocationAmbients.emplace(entry.id, std::move(entry));
        }

        // Collected apart from the table entries, because the emplace below discards an entry
        // whose id is known, while its item listings must still count.
        std::vector<std::pair<uint16_t, uint32_t>> listings;
        for (const auto& stream : bank.ambience_object_stream()) {
            ClientItemAmbient entry;
            entry.id = stream.id();
            entry.countedItemIds.assign(stream.counted_appearance_types().begin(), stream.counted_appearance_types().end());
            // Every listing counts, also the items of a stream whose id is already known and an item
            // listed twice.
            for (const uint32_t itemId : entry.countedItemIds)
                listings.emplace_back(static_cast<uint16_t>(itemId), entry.id);
            // The pair is sound id first, then the item count from which that sound applies;
            // updateItemAmbients unpacks it in this order.
            for (const auto& effect : stream.sound_effects())
                entry.soundsByCount.emplace_back(effect.looping_sound_id(), effect.count());
            m_clientItemAmbients.emplace(entry.id, std::move(entry));
        }
        // Kept by bank path and replaced as a whole, so loading the same bank again does not
        // double its item counts.
        m_itemAmbientListings[path] = std::move(listings);
        rebuildItemAmbientIndex();

        for (const auto& music : bank.music_template())
            m_clientMusic.emplace(music.id(), ClientMusic{ music.id(), music.sound_id(), static_cast<uint32_t>(music.music_type()) });

        return true;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load soundbank '{}': {}", fileName, e.what());
        return false;
    }
}

// Builds the index anew from the listings of all banks, since replaced listings could not be
// picked out of the merged index. Repeated pairs are kept on purpose of the count: an item listed
// twice for an ambience adds 2 per occurrence in updateItemAmbients.
void SoundManager::rebuildItemAmbientIndex()
{
    m_itemAmbientsByItemId.clear();
    for (const auto& [path, listings] : m_itemAmbientListings) {
        for (const auto& [itemId, ambienceId] : listings)
            m_itemAmbientsByItemId[itemId].push_back(ambienceId);
    }
}
