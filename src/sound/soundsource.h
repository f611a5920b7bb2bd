#pragma once

#include <cstdint>
#include <string>

#include "runtime/geometry.h"
#include "script/luaobject.h"
#include "sound/declarations.h"

// One OpenAL source playing one whole buffer, with timed fades in and out.
class SoundSource : public LuaObject
{
public:
    enum FadeState : int32_t
    {
        FadeNone = 0,
        FadeIn = 1,
        FadeOut = 2,
    };
    using MillisSource = int64_t (*)();

    SoundSource();
    ~SoundSource() override;

    virtual void play();
    virtual void stop();
    // True unless OpenAL reports the source stopped.
    virtual bool isBuffering();
    virtual bool isPlaying() { return isBuffering(); }

    virtual void setLooping(bool looping);
    virtual void setRelative(bool relative);
    virtual void setReferenceDistance(float distance);
    virtual void setGain(float gain);
    virtual void setPitch(float pitch);
    virtual void setPosition(const Point& pos);
    virtual void setVelocity(const Point& velocity);
    virtual void setRolloff(float rolloff);
    // Starts a fade of `fadeTime` seconds; a running fade counts as partly done. A time of 0 or
    // less acts at once.
    virtual void setFading(FadeState state, float fadeTime);
    // Sends the source to the effect's slot; the caller keeps the effect alive.
    virtual void setEffect(const SoundEffectPtr& effect);
    virtual void removeEffect();
    // Advances the fade.
    virtual void update();

    void setBuffer(const SoundBufferPtr& buffer);
    float getReferenceDistance() const;
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }

    float getGain() const { return m_gain; }
    FadeState getFadeState() const { return m_fadeState; }
    float getFadeStartTime() const { return m_fadeStartTime; }
    float getFadeTime() const { return m_fadeTime; }
    float getFadeGain() const { return m_fadeGain; }
    uint32_t getSourceId() const { return m_sourceId; }
    uint32_t getEffectSlot() const { return m_effectSlot; }

    // The clock of the fades (stdext::millis by default); tests drive it.
    static void setMillisSource(MillisSource source);

protected:
    struct WithoutSource {};
    explicit SoundSource(WithoutSource) {}

    static float nowSeconds();
    void advanceFade();

    float m_fadeStartTime{ 0 };
    float m_fadeTime{ 0 };
    float m_fadeGain{ 0 };
    float m_gain{ 1.0f };
    uint32_t m_effectSlot{ 0 };
    FadeState m_fadeState{ FadeNone };
    uint32_t m_sourceId{ 0 };
    std::string m_name;
    SoundBufferPtr m_buffer;
};
