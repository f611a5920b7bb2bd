#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/geometry.h"
#include "sound/declarations.h"
#include "world/position.h"

// What the item ambience needs of the game: the local player's position and the items on the
// map around it. The game layer installs it; without one no item ambience plays.
struct SoundGameView
{
    // The local player's position while the session is online and has a local player.
    std::function<std::optional<Position>()> localPlayerPosition;
    // Calls `visit` with the appearance id of every item on the tile at the position, in stack order.
    std::function<void(const Position&, const std::function<void(uint16_t)>& visit)> forEachItemOnTile;
};

// The process-wide sound service over OpenAL: device and context, the sources it started,
// preloaded buffers, streams decoding on the thread pool, the channels and the game's sound bank.
class SoundManager
{
public:
    static constexpr int64_t POLL_INTERVAL = 100;
    static constexpr int64_t ITEM_AMBIENT_INTERVAL = 999;
    static constexpr int MAX_PRELOAD_SIZE = 100000;
    static constexpr int SOURCES_PER_COLLECTION = 26;
    static constexpr int CHANNEL_MUSIC = 1;
    static constexpr int CHANNEL_AMBIENT = 2;
    static constexpr int CHANNEL_EFFECT = 3;

    using MillisSource = int64_t (*)();

    struct ClientSoundEffect
    {
        uint32_t id{ 0 };
        uint32_t type{ 0 };
        float pitchMin{ 0 };
        float pitchMax{ 0 };
        float volumeMin{ 0 };
        float volumeMax{ 0 };
        uint32_t soundId{ 0 };
        std::vector<uint32_t> randomSoundIds;
    };
    struct ClientLocationAmbient
    {
        uint32_t id{ 0 };
        uint32_t loopingSoundId{ 0 };
        // Numeric sound-effect id and delay in seconds.
        std::vector<std::pair<uint32_t, uint32_t>> delayedEffects;
    };
    struct ClientItemAmbient
    {
        uint32_t id{ 0 };
        std::vector<uint32_t> countedItemIds;
        // Looping sound id and the item count from which it plays.
        std::vector<std::pair<uint32_t, uint32_t>> soundsByCount;
    };
    struct ClientMusic
    {
        uint32_t id{ 0 };
        uint32_t soundId{ 0 };
        uint32_t musicType{ 0 };
    };

    void init();
    void terminate();
    void poll();

    void ensureContext() const;
    SoundSourcePtr play(const std::string& file, float fadetime = 0, float gain = 0, float pitch = 0);
    // Decodes the file on the calling thread and keeps it as a buffer when it is short enough;
    // throws when the file cannot be opened or its format is unknown.
    void preload(const std::string& file);
    SoundSourcePtr createSoundSource(const std::string& file);
    std::string resolveSoundFile(const std::string& file) const;
    SoundChannelPtr getChannel(int channel);
    void stopAll();

    void setAudioEnabled(bool enable);
    void enableAudio() { setAudioEnabled(true); }
    void disableAudio() { setAudioEnabled(false); }
    bool isAudioEnabled() const { return hasDevice() && m_audioEnabled; }
    // The master switch alone.
    bool isAudioSwitchedOn() const { return m_audioEnabled; }
    // True when a device and a context are open.
    bool hasDevice() const;

    void setPosition(const Point& pos);
    SoundEffectPtr createSoundEffect();
    bool isEaxEnabled() const;

    // The game's sound bank.
    bool loadClientFiles(const std::string& directory);
    bool loadFromProtobuf(const std::string& directory, const std::string& fileName);
    std::string getAudioFileNameById(int32_t id) const;
    void playClientSoundEffect(uint32_t effectId, float gain = 1.0f, int channelId = CHANNEL_EFFECT);
    void playClientAmbient(uint32_t ambienceId);
    void scheduleAmbientEffect(uint32_t effectId, uint32_t delaySeconds, uint32_t generation);
    void playClientMusic(uint32_t musicId);
    void updateItemAmbients();
    void stopItemAmbients();

    void setGameView(SoundGameView view) { m_gameView = std::move(view); }

    const std::vector<SoundSourcePtr>& getSources() const { return m_sources; }
    size_t getPendingDecodes() const { return m_streamFiles.size(); }
    bool isPreloaded(const std::string& file) const;
    uint32_t getAmbientGeneration() const { return m_ambientGeneration; }
    const std::map<uint32_t, std::pair<uint32_t, SoundSourcePtr>>& getActiveItemAmbients() const { return m_activeItemAmbients; }

    // The clock of the poll (g_clock by default); tests drive it.
    static void setMillisSource(MillisSource source);

private:
    // `refused`: OpenAL had no source left (logged here as the one warning of that play).
    SoundSourcePtr createSource(const std::string& file, bool& refused);
    std::string bankFilePath(uint32_t soundId) const;
    void rebuildItemAmbientIndex();

    void openDevice() const;

    // Opened on first use (ensureContext, hasDevice) between init and terminate.
    mutable void* m_device{ nullptr };
    mutable void* m_context{ nullptr };
    mutable bool m_openPending{ false };
    std::unordered_map<StreamSoundSourcePtr, std::shared_future<SoundFilePtr>> m_streamFiles;
    std::unordered_map<std::string, SoundBufferPtr> m_buffers;
    std::unordered_map<int, SoundChannelPtr> m_channels;
    std::vector<SoundSourcePtr> m_sources;
    bool m_audioEnabled{ true };
    int64_t m_lastUpdate{ 0 };
    int m_soundsErased{ 0 };

    std::string m_audioFolder;
    std::map<uint32_t, std::string> m_clientSoundFiles;
    std::map<uint32_t, ClientSoundEffect> m_clientSoundEffects;
    std::map<uint32_t, ClientLocationAmbient> m_clientLocationAmbients;
    std::map<uint32_t, ClientItemAmbient> m_clientItemAmbients;
    std::map<uint32_t, ClientMusic> m_clientMusic;
    // Made from the listings of every bank loaded so far; an item listed n times counts n times.
    std::unordered_map<uint16_t, std::vector<uint32_t>> m_itemAmbientsByItemId;
    // The (item id, ambience id) listings of each bank by its path: loading a bank again replaces its
    // own listings, so that a second load of the catalogue does not count every item once more.
    std::map<std::string, std::vector<std::pair<uint16_t, uint32_t>>> m_itemAmbientListings;
    std::map<uint32_t, std::pair<uint32_t, SoundSourcePtr>> m_activeItemAmbients;
    uint32_t m_ambientGeneration{ 0 };
    int64_t m_lastItemAmbientUpdate{ 0 };
    SoundGameView m_gameView;
};

extern SoundManager g_sounds;
