#pragma once

// A file system for the font tests: the descriptors of tests/data/render/fonts under "/fonts", the glyph
// sheet they share generated beside them, and the error lines logged meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/fontmanager.h"
#include "render/pngfixtures.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

namespace fonttest {

constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 10;

// Width of the inked columns of a glyph's cell in the sheet; 0 leaves the cell transparent.
inline int sheetGlyphWidth(int glyph)
{
    switch (glyph) {
    case 'A':
        return 7;
    case 'B':
        return 8;
    case 'C':
        return 5;
    case 'E':
        return 0;
    case '-':
        return 4;
    case 'i':
        return 2;
    default:
        return 6;
    }
}

// Glyphs 32 to 255 in 16 columns of 8 x 10 cells. A glyph's last column is inked in one row only.
inline std::string sheetPng()
{
    const int width = 16 * CELL_WIDTH;
    const int height = 14 * CELL_HEIGHT;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    for (int glyph = 32; glyph < 256; ++glyph) {
        const int cell = glyph - 32;
        const int left = (cell % 16) * CELL_WIDTH;
        const int top = (cell / 16) * CELL_HEIGHT;
        const int inked = sheetGlyphWidth(glyph);
        for (int x = 0; x < inked; ++x) {
            for (int y = 0; y < CELL_HEIGHT; ++y) {
                if (x + 1 < inked || y == 5) {
                    uint8_t* p = &pixels[(size_t(top + y) * width + size_t(left + x)) * 4];
                    p[0] = p[1] = p[2] = p[3] = 255;
                }
            }
        }
    }
    return pngfixtures::encodeRgba(width, height, pixels);
}

class ErrorLog
{
public:
    ErrorLog()
    {
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view message, int64_t) {
            if (level >= Fw::LogError) m_lines.emplace_back(message);
        });
    }
    ~ErrorLog() { g_logger.setOnLog(nullptr); }

    const std::vector<std::string>& lines()
    {
        g_dispatcher.poll();
        return m_lines;
    }
    void clear()
    {
        g_dispatcher.poll();
        m_lines.clear();
    }

private:
    std::vector<std::string> m_lines;
};

class DispatcherEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { g_dispatcher.init(); }
    void TearDown() override { g_dispatcher.shutdown(); }
};

class FontFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_resources.init("font_test");
        m_dir.write("fonts/sheet.png", sheetPng());
        ASSERT_TRUE(g_resources.addSearchPath(std::string(VANTOREL_TEST_DATA) + "/render"));
        ASSERT_TRUE(g_resources.addSearchPath(m_dir.str()));
        g_fonts.init();
    }

    void TearDown() override
    {
        g_fonts.terminate();
        g_textures.clearCache();
        g_resources.terminate();
    }

    TempDir m_dir;
    ErrorLog m_log;
};

} // namespace fonttest
