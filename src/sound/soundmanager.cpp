/*
 * Plays sounds through OpenAL and owns the device, the context and the sources it starts. A play
 * takes a preloaded buffer when there is one; otherwise a pool thread loads the file and a later
 * poll hands it to the waiting source. The same poll updates sources and channels, drops finished
 * sources and refreshes the item ambience, so it has to be called regularly. init only marks the
 * device as wanted, the first use opens it, and terminate releases everything in dependency order.
 */
#include "sound/soundmanager.h"

#include <chrono>
#include <exception>

#include <AL/al.h>
#include <AL/alc.h>

#include "app/garbagecollection.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "runtime/threadpool.h"
#include "sound/openal/alerror.h"
#include "sound/soundbuffer.h"
#include "sound/soundchannel.h"
#include "sound/soundeffect.h"
#include "sound/soundfile.h"
#include "sound/streamsoundsource.h"

SoundManager g_sounds;

namespace {

int64_t clockMillis() { return g_clock.millis(); }

SoundManager::MillisSource s_managerMillisSource = &clockMillis;

ALCdevice* asDevice(void* device) { return static_cast<ALCdevice*>(device); }
ALCcontext* asContext(void* context) { return static_cast<ALCcontext*>(context); }

} // namespace

// A null source brings back g_clock.
void SoundManager::setMillisSource(MillisSource source) { s_managerMillisSource = source ? source : &clockMillis; }

void SoundManager::init()
{
    // The device and context are opened by the first use, not at start: an open device mixes on its own thread even
    // while nothing plays, and a client that plays no sound (a resting login screen) spares that work.
    m_openPending = true;
}

void SoundManager::openDevice() const
{
    // Cleared before the attempt, so a failed open is tried once and not again on each later call.
    // If only the context fails, the device stays open until terminate closes it, and hasDevice
    // answers false.
    m_openPending = false;
    m_device = alcOpenDevice(nullptr);
    if (!m_device) {
        g_logger.error("Unable to open audio device");
        return;
    }

    m_context = alcCreateContext(asDevice(m_device), nullptr);
    if (!m_context) {
        g_logger.error("unable to create audio context: {}", openal::deviceErrorText(m_device));
        return;
    }

    if (alcMakeContextCurrent(asContext(m_context)) != ALC_TRUE)
        g_logger.error("unable to make context current: {}", openal::deviceErrorText(m_device));
}

void SoundManager::terminate()
{
    // Keeps ensureContext from opening a device that was never used just to close it again.
    m_openPending = false;
    ensureContext();

    // Waits for every load still running on the pool; a loaded file nobody collected is dropped
    // with its future.
    for (auto& [source, file] : m_streamFiles)
        file.wait();
    m_streamFiles.clear();

    m_sources.clear();
    m_buffers.clear();
    m_channels.clear();
    // Their sources must go while the context still exists.
    m_activeItemAmbients.clear();

    m_audioEnabled = false;

    // A context must not be current when it is destroyed, and the device can be closed only after
    // its contexts are gone.
    alcMakeContextCurrent(nullptr);
    if (m_context) {
        alcDestroyContext(asContext(m_context));
        m_context = nullptr;
    }
    if (m_device) {
        alcCloseDevice(asDevice(m_device));
        m_device = nullptr;
    }
}

void SoundManager::poll()
{
    AutoStat stat(statId<1, "PollSounds">());

    const int64_t now = s_managerMillisSource();
    // Calls closer together than 100 ms do nothing: after a pass at 1000, a call at 1099 returns
    // and one at 1100 runs.
    if (now - m_lastUpdate < POLL_INTERVAL)
        return;
    m_lastUpdate = now;

    // Nothing plays before the device is opened.
    if (m_context)
        alcMakeContextCurrent(asContext(m_context));

    // Loaded files are handed over here, on the polling thread, so pool threads never touch a
    // source. The zero wait only asks whether the result is there; a stream not ready yet stays
    // for the next pass. A null file means the load failed, and the source is stopped.
    for (auto it = m_streamFiles.begin(); it != m_streamFiles.end();) {
        if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        SoundFilePtr file;
        try {
            file = it->second.get();
        } catch (const std::exception& e) {
            // The pool refused the task (it is shutting down).
            g_logger.error("Failed to load sound source: '{}'", e.what());
        }
        if (file)
            it->first->setSoundFile(file);
        else
            it->first->stop();
        it = m_streamFiles.erase(it);
    }

    // The update comes before the test, so a source whose fade-out ends in this pass can be
    // dropped in this pass. Erasing gives up only the manager's reference.
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        const SoundSourcePtr& source = *it;
        source->update();
        if (source->isPlaying()) {
            ++it;
            continue;
        }
        it = m_sources.erase(it);
        ++m_soundsErased;
    }

    for (const auto& [id, channel] : m_channels)
        channel->update();

    // With passes at exact 100 ms steps this runs every tenth one: 900 is not above 999, 1000 is.
    if (now - m_lastItemAmbientUpdate > ITEM_AMBIENT_INTERVAL) {
        m_lastItemAmbientUpdate = now;
        updateItemAmbients();
    }

    if (m_context)
        alcProcessContext(asContext(m_context));

    if (m_soundsErased >= SOURCES_PER_COLLECTION) {
        m_soundsErased = 0;
        GarbageCollection::lua();
    }
}

// Not a plain query: while the open is pending it opens the device, and isAudioEnabled does so
// through it. isAudioSwitchedOn does not.
bool SoundManager::hasDevice() const
{
    if (m_openPending)
        openDevice();
    return m_device && m_context;
}

// Without a context this does nothing and reports nothing; callers that need a device ask
// hasDevice.
void SoundManager::ensureContext() const
{
    if (m_openPending)
        openDevice();
    if (m_context)
        alcMakeContextCurrent(asContext(m_context));
}

std::string SoundManager::resolveSoundFile(const std::string& file) const
{
    return g_resources.resolvePath(g_resources.guessFilePath(file, "ogg"));
}

// The source is not added to m_sources, so the caller keeps it, starts it and updates it. poll
// still delivers the file of a streamed one.
SoundSourcePtr SoundManager::createSoundSource(const std::string& file)
{
    bool refused = false;
    return createSource(file, refused);
}

// Buffers are keyed by resolved path, the same key preload uses. A null answer with `refused` set
// has already been logged as a warning, which lets play skip its own error.
SoundSourcePtr SoundManager::createSource(const std::string& file, bool& refused)
{
    refused = false;
    try {
        const std::string path = resolveSoundFile(file);
        const auto cached = m_buffers.find(path);
        SoundSourcePtr source = cached != m_buffers.end() ? std::make_shared<SoundSource>() : std::make_shared<StreamSoundSource>();
        // OpenAL has a limit of sources: past it a source is not made, and one without an
        // OpenAL source would count as playing for ever.
        if (source->getSourceId() == 0) {
            source.reset();
            alGetError(); // what the sourceless object did on its way out is no later call's error
            refused = true;
            g_logger.warning("Unable to play '{}': the sound device has no free source", path);
            return nullptr;
        }
        if (cached != m_buffers.end()) {
            source->setBuffer(cached->second);
            return source;
        }

        // The future stays in m_streamFiles for poll while the promise moves into the task. The
        // task captures no manager state, and it turns a load exception into a null result, so the
        // promise is still fulfilled.
        std::promise<SoundFilePtr> promise;
        m_streamFiles.emplace(std::static_pointer_cast<StreamSoundSource>(source), promise.get_future().share());
        g_asyncDispatcher.detach_task([path, promise = std::move(promise)]() mutable {
            SoundFilePtr soundFile;
            try {
                soundFile = SoundFile::loadSoundFile(path);
            } catch (const std::exception& e) {
                g_logger.error("{}", e.what());
            }
            promise.set_value(std::move(soundFile));
        });
        return source;
    } catch (const std::exception& e) {
        g_logger.error("Failed to load sound source: '{}'", e.what());
        return nullptr;
    }
}

SoundSourcePtr SoundManager::play(const std::string& file, float fadetime, float gain, float pitch)
{
    // Without a device every source would read as playing for ever.
    if (!m_audioEnabled || !hasDevice())
        return nullptr;

    ensureContext();

    // Zero stands for the default here, so a gain of 0 plays at full volume and not silently.
    if (gain == 0)
        gain = 1.0f;
    if (pitch == 0)
        pitch = 1.0f;

    const std::string path = resolveSoundFile(file);
    bool refused = false;
    const SoundSourcePtr source = createSource(path, refused);
    if (!source) {
        if (!refused)
            g_logger.error("Unable to play '{}'", path);
        return nullptr;
    }

    source->setName(path);
    // Relative to the listener and left at the origin, the sound keeps its loudness when
    // setPosition moves the listener.
    source->setRelative(true);
    source->setGain(gain);
    source->setPitch(pitch);
    // Must follow setGain, because the fade takes the current gain as its target. With gain 0.5
    // and a fade of 2 seconds the source starts at 0 and is at 0.25 after one second.
    if (fadetime > 0)
        source->setFading(SoundSource::FadeIn, fadetime);
    source->play();

    // From here poll updates the source and keeps it alive until it ends.
    m_sources.push_back(source);
    return source;
}

void SoundManager::preload(const std::string& file)
{
    const std::string path = resolveSoundFile(file);
    if (m_buffers.contains(path))
        return;

    ensureContext();
    // Loaded before the device is checked, so a file that cannot be opened throws even without a
    // device. The limit applies to the decoded size: 16-bit mono at 22050 Hz takes 44100 bytes a
    // second, so about 2.2 seconds fit. Longer files are streamed by play.
    const SoundFilePtr soundFile = SoundFile::loadSoundFile(path);
    // Without a device there is nothing to hold a buffer.
    if (!soundFile || !hasDevice() || soundFile->getSize() > MAX_PRELOAD_SIZE)
        return;

    auto buffer = std::make_shared<SoundBuffer>();
    if (buffer->fillBuffer(soundFile))
        m_buffers.emplace(path, std::move(buffer));
}

bool SoundManager::isPreloaded(const std::string& file) const { return m_buffers.contains(resolveSoundFile(file)); }

SoundChannelPtr SoundManager::getChannel(int channel)
{
    // The lookup inserts an empty entry for a new number, which is then filled, so each number
    // keeps one channel object.
    SoundChannelPtr& entry = m_channels[channel];
    if (!entry)
        entry = std::make_shared<SoundChannel>(channel);
    return entry;
}

void SoundManager::stopAll()
{
    ensureContext();
    for (const auto& source : m_sources)
        source->stop();
    for (const auto& [id, channel] : m_channels)
        channel->stop(0);
    // A generation number taken before this call no longer equals the current one.
    ++m_ambientGeneration;
    m_activeItemAmbients.clear();
}

void SoundManager::setAudioEnabled(bool enable)
{
    if (enable == m_audioEnabled)
        return;
    m_audioEnabled = enable;
    // Switching on restarts nothing; it only lets play work again.
    if (!enable) {
        ensureContext();
        for (const auto& source : m_sources)
            source->stop();
    }
}

void SoundManager::setPosition(const Point& pos)
{
    ensureContext();
    alListener3f(AL_POSITION, static_cast<float>(pos.x), static_cast<float>(pos.y), 0);
}

SoundEffectPtr SoundManager::createSoundEffect()
{
    // Has to come first, since it may be what fills m_device.
    ensureContext();
    return std::make_shared<SoundEffect>(m_device);
}

bool SoundManager::isEaxEnabled() const { return alGetEnumValue("AL_EFFECT_EAXREVERB") != 0; }
