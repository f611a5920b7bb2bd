#pragma once

#include <cstdint>
#include <string>

#include "render/drawpooltype.h"

// What the application loop asks of the game layer when it records a frame.
class ApplicationDrawEvents
{
public:
    virtual void preLoad() = 0;
    virtual void draw(DrawPoolType pool) = 0;
    virtual bool canDraw(DrawPoolType pool) const = 0;
    virtual bool isLoadingAsyncTexture() = 0;
    virtual bool isUsingProtobuf() = 0;
    virtual void onLoadingAsyncTextureChanged(bool loadingAsync) = 0;
    virtual void doMapScreenshot(std::string fileName) = 0;

protected:
    ~ApplicationDrawEvents() = default;
};
