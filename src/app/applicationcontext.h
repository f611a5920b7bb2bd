/*
 * Carries start-up values from the entry point into Application::init, which takes ownership of
 * the raw pointer; GraphicalApplication::init then checks for the graphical variant and picks up
 * its draw events.
 */
#pragma once

#include <cstdint>
#include <memory>

class ApplicationDrawEvents;

// Start-up parameters handed to the application by the entry point.
class ApplicationContext
{
public:
    explicit ApplicationContext(uint8_t spriteSize) : m_spriteSize(spriteSize) {}
    // Virtual because the application deletes the context through a base pointer; it also makes
    // the dynamic_cast in GraphicalApplication::init possible.
    virtual ~ApplicationContext() = default;

    uint8_t getSpriteSize() const { return m_spriteSize; }

private:
    uint8_t m_spriteSize;
};

class GraphicalApplicationContext : public ApplicationContext
{
public:
    GraphicalApplicationContext(uint8_t spriteSize, std::shared_ptr<ApplicationDrawEvents> drawEvents)
        : ApplicationContext(spriteSize), m_drawEvents(std::move(drawEvents))
    {}

    const std::shared_ptr<ApplicationDrawEvents>& getDrawEvents() const { return m_drawEvents; }

private:
    std::shared_ptr<ApplicationDrawEvents> m_drawEvents;
};
