// The game's sound bank: the tables of SoundManager filled from the sound catalogue and banks,
// and the effects, ambience, music and item ambience played by numeric id.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/jsonnesting.h"
#include "runtime/logger.h"
#include "runtime/stdext_random.h"
#include "session/game.h"
#include "sound/soundchannel.h"
#include "sound/soundmanager.h"
#include "sound/soundsource.h"

namespace {

// Tiles scanned to each side of the player: 2 * 8 + 1 = 17 columns by 2 * 6 + 1 = 13 rows, 221
// tiles for each update.
constexpr int SCAN_RANGE_X = 8;
constexpr int SCAN_RANGE_Y = 6;
// In seconds. Keeps an effect listed with a delay of 0 from rescheduling itself without a pause.
constexpr uint32_t MIN_AMBIENT_EFFECT_DELAY = 2;
constexpr float MIN_EFFECT_GAIN = 0.01f;

} // namespace

// The directory is joined to file names by plain concatenation, so it must bring its own trailing
// separator.
bool SoundManager::loadClientFiles(const std::string& directory)
{
    try {
        const std::string path = g_resources.resolvePath(g_resources.guessFilePath(directory + "catalog-sound", "json"));
        const std::string text = g_resources.readFileContents(path);
        // Tested on the raw text, so a document nested too deep is refused before a tree is built
        // from it.
        if (!jsonNestingWithin(text))
            throw stdext::exception("the catalogue nests deeper than {} levels", MAX_JSON_NESTING);
        const nlohmann::json catalogue = nlohmann::json::parse(text);
        std::vector<std::string> banks;
        for (const auto& element : catalogue) {
            if (!element.is_object())
                throw stdext::exception("catalogue element is not an object: {}", element.dump());
            // Entries of another type, or without one, are passed over; a "sounds" entry lacking a
            // string "file" throws and drops the whole catalogue.
            const auto type = element.find("type");
            if (type == element.end() || *type != "sounds")
                continue;
            banks.push_back(element.at("file").get<std::string>());
        }
        // Taken once the whole catalogue is read and checked: a catalogue that fails changes nothing,
        // and the sounds loaded before keep playing from their own folder.
        m_audioFolder = directory;
        // A bank that fails logs its own error, and its result is ignored: the other banks still
        // load and the answer stays true.
        for (const std::string& bank : banks)
            loadFromProtobuf(directory, bank);
        return true;
    } catch (const std::exception& e) {
        // Older clients ship no catalogue: its absence is no fault there.
        if (g_game.getClientVersion() >= 1300)
            g_logger.warning("Failed to load '{}' (Sounds): {}", directory, e.what());
        return false;
    }
}

// Callers cast their unsigned ids to int32_t and the cast here undoes it, so ids above 2147483647
// survive the round trip. An unknown id gives an empty string.
std::string SoundManager::getAudioFileNameById(int32_t id) const
{
    const auto it = m_clientSoundFiles.find(static_cast<uint32_t>(id));
    return it == m_clientSoundFiles.end() ? std::string() : it->second;
}

std::string SoundManager::bankFilePath(uint32_t soundId) const
{
    const std::string file = getAudioFileNameById(static_cast<int32_t>(soundId));
    // An empty name stays empty, so the bare folder is never taken for a sound path.
    return file.empty() ? file : m_audioFolder + file;
}

void SoundManager::playClientSoundEffect(uint32_t effectId, float gain, int channelId)
{
    if (!hasDevice() || gain <= 0 || !m_audioEnabled)
        return;

    const auto it = m_clientSoundEffects.find(effectId);
    if (it == m_clientSoundEffects.end())
        return;
    const ClientSoundEffect& effect = it->second;

    uint32_t soundId = effect.soundId;
    // A random list wins over the single sound id. With three ids the index is drawn between 0 and
    // 2.
    if (!effect.randomSoundIds.empty())
        soundId = effect.randomSoundIds[static_cast<size_t>(stdext::random_range(0, static_cast<int>(effect.randomSoundIds.size()) - 1))];

    const std::string path = bankFilePath(soundId);
    if (path.empty())
        return;

    const SoundChannelPtr channel = getChannel(channelId);
    if (!channel->isEnabled())
        return;

    // A maximum of 0 or below counts as no range given and leaves the factor at 1.
    const float pitch = effect.pitchMax > 0 ? stdext::random_range(effect.pitchMin, effect.pitchMax) : 1.0f;
    const float volume = effect.volumeMax > 0 ? stdext::random_range(effect.volumeMin, effect.volumeMax) : 1.0f;
    // The factors multiply: volume 0.5, channel gain 0.8 and gain 1 give 0.4, while a product of
    // 0.005 is raised to 0.01.
    play(path, 0, std::max(MIN_EFFECT_GAIN, volume * channel->getGain() * gain), pitch);
}

void SoundManager::playClientAmbient(uint32_t ambienceId)
{
    const SoundChannelPtr channel = getChannel(CHANNEL_AMBIENT);
    // Stopping comes before the id is looked at, so 0 or an unknown id also ends the running
    // ambience.
    channel->stop(1.5f);

    // Outdates the delayed effects still pending from the previous ambience; they compare their
    // own number with this one when they fire.
    const uint32_t generation = ++m_ambientGeneration;
    if (ambienceId == 0)
        return;

    const auto it = m_clientLocationAmbients.find(ambienceId);
    if (it == m_clientLocationAmbients.end()) {
        g_logger.warning("unknown ambient sound {}", ambienceId);
        return;
    }

    const std::string file = getAudioFileNameById(static_cast<int32_t>(it->second.loopingSoundId));
    if (file.empty())
        return;

    g_logger.info("ambient sound {} ({})", ambienceId, file);
    // Queued, not played at once: the old sound stays current while it fades, and the channel's
    // update starts this one after it has ended. As the queue repeats its entries, a single one
    // loops.
    channel->enqueue(m_audioFolder + file, 1.5f, 1.0f, 1.0f);
    for (const auto& [effectId, delay] : it->second.delayedEffects)
        scheduleAmbientEffect(effectId, delay, generation);
}

void SoundManager::scheduleAmbientEffect(uint32_t effectId, uint32_t delaySeconds, uint32_t generation)
{
    // Bounded so that the longest drawn delay still fits the dispatcher's milliseconds.
    constexpr uint32_t maxDelay = std::numeric_limits<int>::max() / 1300;
    // The upper bound is 2147483647 / 1300 = 1651910 seconds, and 1300 times that is 2147483000,
    // which still fits an int.
    const int delay = static_cast<int>(std::clamp(delaySeconds, MIN_AMBIENT_EFFECT_DELAY, maxDelay));
    // Spreads the delay by 30 percent either way: 10 seconds become 7000 to 13000 milliseconds.
    const int millis = stdext::random_range(700 * delay, 1300 * delay);
    g_dispatcher.scheduleEvent(
        [this, effectId, delaySeconds, generation] {
            // A later playClientAmbient has raised the number, so this chain ends without playing
            // or rescheduling. The event holds a bare `this`, so the manager has to outlive it.
            if (generation != m_ambientGeneration)
                return;
            playClientSoundEffect(effectId, 1.0f, CHANNEL_AMBIENT);
            scheduleAmbientEffect(effectId, delaySeconds, generation);
        },
        millis);
}

void SoundManager::playClientMusic(uint32_t musicId)
{
    const auto it = m_clientMusic.find(musicId);
    // Unlike an unknown ambience, an unknown music id returns before the stop below and leaves the
    // current music playing.
    if (it == m_clientMusic.end()) {
        g_logger.warning("unknown music {}", musicId);
        return;
    }

    const std::string file = getAudioFileNameById(static_cast<int32_t>(it->second.soundId));
    if (file.empty())
        return;

    const SoundChannelPtr channel = getChannel(CHANNEL_MUSIC);
    channel->stop(2.0f);
    channel->enqueue(m_audioFolder + file, 2.0f, 1.0f, 1.0f);
}

// Counts the ambience-bearing items around the player, stops the ambiences that no longer apply,
// then starts or switches the rest to the sound that fits their count.
void SoundManager::updateItemAmbients()
{
    const std::optional<Position> player = m_gameView.localPlayerPosition ? m_gameView.localPlayerPosition() : std::nullopt;
    // The device is asked last: without ambients to play it stays unopened.
    if (!m_audioEnabled || m_itemAmbientsByItemId.empty() || !player || !m_gameView.forEachItemOnTile || !hasDevice()) {
        stopItemAmbients();
        return;
    }

    const Position center = *player;
    std::map<uint32_t, uint32_t> counts;
    const auto countItem = [&](uint16_t itemId) {
        const auto it = m_itemAmbientsByItemId.find(itemId);
        if (it == m_itemAmbientsByItemId.end())
            return;
        // An ambience listed twice for an item is counted twice for each such item on a tile.
        for (const uint32_t ambienceId : it->second)
            ++counts[ambienceId];
    };
    for (int x = center.x - SCAN_RANGE_X; x <= center.x + SCAN_RANGE_X; ++x) {
        for (int y = center.y - SCAN_RANGE_Y; y <= center.y + SCAN_RANGE_Y; ++y)
            m_gameView.forEachItemOnTile(Position(x, y, center.z), countItem);
    }

    const SoundChannelPtr channel = getChannel(CHANNEL_AMBIENT);
    // With the channel switched off this loop removes every entry, so nothing stays behind when
    // the function returns below.
    for (auto it = m_activeItemAmbients.begin(); it != m_activeItemAmbients.end();) {
        if (counts.contains(it->first) && channel->isEnabled()) {
            ++it;
            continue;
        }
        if (it->second.second)
            it->second.second->stop();
        it = m_activeItemAmbients.erase(it);
    }
    if (!channel->isEnabled())
        return;

    for (const auto& [ambienceId, count] : counts) {
        const auto ambient = m_clientItemAmbients.find(ambienceId);
        if (ambient == m_clientItemAmbients.end())
            continue;

        uint32_t chosen = 0;
        uint32_t bestThreshold = 0;
        // Picks the highest threshold that the count reaches: with thresholds 1, 3 and 6 and a
        // count of 4, the sound for 3 is chosen. On equal thresholds the later entry wins, and
        // below all of them the choice stays 0, meaning silence.
        for (const auto& [soundId, threshold] : ambient->second.soundsByCount) {
            if (threshold <= count && threshold >= bestThreshold) {
                bestThreshold = threshold;
                chosen = soundId;
            }
        }

        // A new ambience gets an entry with sound 0 and no source here. Both names are references,
        // so the assignments below update the map.
        auto& [activeSound, source] = m_activeItemAmbients[ambienceId];
        // The same sound keeps running without a restart; one that has ended is started again.
        if (activeSound == chosen && source && source->isPlaying())
            continue;
        if (source)
            source->stop();
        activeSound = chosen;
        source = nullptr;

        const std::string file = chosen == 0 ? std::string() : getAudioFileNameById(static_cast<int32_t>(chosen));
        if (file.empty())
            continue;

        // Played through the manager and not the channel, so several item ambiences can sound
        // together beside the channel's own current sound. Only the channel's gain is taken over.
        source = play(m_audioFolder + file, 1.0f, std::max(MIN_EFFECT_GAIN, channel->getGain()), 1.0f);
        if (source) {
            source->setLooping(true);
            g_logger.info("item ambient sound {} ({} on screen, {})", ambienceId, count, file);
        }
    }
}

void SoundManager::stopItemAmbients()
{
    for (const auto& [ambienceId, entry] : m_activeItemAmbients) {
        if (entry.second)
            entry.second->stop();
    }
    m_activeItemAmbients.clear();
}
