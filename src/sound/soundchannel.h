#pragma once

#include <deque>
#include <string>

#include "script/luaobject.h"
#include "sound/declarations.h"

// A numbered playlist with one current sound: plays its queue in shuffled order and repeats it,
// fades its sound in and out, and can be switched off as a whole.
class SoundChannel : public LuaObject
{
public:
    struct QueueEntry
    {
        std::string filename;
        float fadetime{ 0 };
        float gain{ 0 };
        float pitch{ 0 };
    };

    explicit SoundChannel(int id) : m_id(id) {}

    // Stops the current sound and plays the file now; null when nothing may play.
    SoundSourcePtr play(const std::string& filename, float fadetime = 0, float gain = 1.0f, float pitch = 1.0f);
    // Empties the queue and stops the current sound, fading it out over `fadetime` seconds when above 0.
    void stop(float fadetime = 0);
    // Adds the file to the queue and shuffles it; the next update starts it when the channel is idle.
    void enqueue(const std::string& filename, float fadetime = 0, float gain = 1.0f, float pitch = 1.0f);
    void update();

    void setEnabled(bool enable);
    void enable() { setEnabled(true); }
    void disable() { setEnabled(false); }
    bool isEnabled() const { return m_enabled; }

    void setGain(float gain);
    float getGain() const { return m_gain; }
    int getId() const { return m_id; }

    const SoundSourcePtr& getCurrentSound() const { return m_currentSound; }
    const std::deque<QueueEntry>& getQueue() const { return m_queue; }

private:
    bool canPlay() const;

    std::deque<QueueEntry> m_queue;
    SoundSourcePtr m_currentSound;
    bool m_enabled{ true };
    int m_id;
    float m_gain{ 1.0f };
};
