/*
 * Decodes compressed bitmap sheets on demand and cuts single sprites out of them. A sprite id
 * leads to the sheet whose range contains it, loadSpriteSheet claims that sheet through its atomic
 * state, decodeSheet fills in the pixels, and getSpriteImage copies the rows of one cell.
 * m_sheetsMutex guards the list and the folder, shared for lookups and exclusive for changes, and
 * is not held during decoding. The folder has to be set before the first load, since it is put in
 * front of the sheet's file name.
 */
#include "assets/spriteappearances.h"

#include <array>
#include <cstring>

#include <lzma.h>

#include "render/image.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

SpriteAppearances g_spriteAppearances;

namespace {

// The largest pixel offset decodeSheet accepts. The buffer holds a header of that length plus one
// full sheet, 122 + 589824 = 589946 bytes.
constexpr size_t BitmapHeaderLimit = 122;
constexpr size_t DecodeBufferSize = BitmapHeaderLimit + SpriteSheet::PixelBytes;
constexpr size_t RowBytes = static_cast<size_t>(SpriteSheet::Side) * 4;

// Indexed by spriteType, so the order must not change, and the bound 36 is repeated in
// getSpriteSize. Each side divides 384, which is why a sheet splits into whole cells.
constexpr std::array<std::pair<int, int>, 36> SpriteSizes = { {
    { 32, 32 }, { 32, 64 }, { 64, 32 }, { 64, 64 }, { 32, 96 }, { 32, 128 }, { 32, 192 }, { 32, 384 }, { 64, 96 },
    { 64, 128 }, { 64, 192 }, { 64, 384 }, { 96, 32 }, { 96, 64 }, { 96, 96 }, { 96, 128 }, { 96, 192 }, { 96, 384 },
    { 128, 32 }, { 128, 64 }, { 128, 96 }, { 128, 128 }, { 128, 192 }, { 128, 384 }, { 192, 32 }, { 192, 64 }, { 192, 96 },
    { 192, 128 }, { 192, 192 }, { 192, 384 }, { 384, 32 }, { 384, 64 }, { 384, 96 }, { 384, 128 }, { 384, 192 }, { 384, 384 },
} };

// Each thread decodes into its own buffer, so two threads can decode two sheets at once.
uint8_t* decodeBuffer()
{
    // Allocated at a thread's first decode and kept until the thread ends. The next decode on the
    // thread overwrites it, so pixels have to be copied out.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer)
        buffer = std::make_unique<uint8_t[]>(DecodeBufferSize);
    return buffer.get();
}

// Little-endian, whatever the byte order or alignment of the host: 7A 00 00 00 reads as 122. The
// casts come before the shifts so that the top byte does not shift into the sign of an int.
uint32_t readU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

Size SpriteSheet::getSpriteSize() const
{
    const auto& [width, height] = SpriteSizes[spriteType >= 0 && spriteType < 36 ? static_cast<size_t>(spriteType) : 0];
    return Size(width, height);
}

// For 64 x 32 sprites this is 6 columns times 12 rows, 72.
int SpriteSheet::getSpritesPerSheet() const
{
    const Size size = getSpriteSize();
    return (Side / size.width()) * (Side / size.height());
}

void SpriteAppearances::init()
{
    const std::unique_lock lock(m_sheetsMutex);
    m_sheets.reserve(4000);
}

void SpriteAppearances::unload()
{
    m_spritesCount.store(0, std::memory_order_relaxed);
    // Sheets in use elsewhere stay alive through their own references.
    const std::unique_lock lock(m_sheetsMutex);
    m_sheets.clear();
}

void SpriteAppearances::addSpriteSheet(const SpriteSheetPtr& sheet)
{
    const std::unique_lock lock(m_sheetsMutex);
    m_sheets.push_back(sheet);
}

void SpriteAppearances::setPath(const std::string& path)
{
    // Resolved before the lock is taken, so lookups on other threads do not wait for it. An empty
    // path stays empty, and file names are then used as they are.
    std::string resolved = path.empty() ? path : g_resources.resolvePath(path);
    const std::unique_lock lock(m_sheetsMutex);
    m_path = std::move(resolved);
}

std::string SpriteAppearances::getPath() const
{
    const std::shared_lock lock(m_sheetsMutex);
    return m_path;
}

// A linear search over inclusive ranges; where ranges overlap, the sheet added first wins. The
// returned pointer keeps the sheet alive even if unload runs meanwhile.
SpriteSheetPtr SpriteAppearances::findSheet(int id) const
{
    if (id == 0)
        return nullptr;
    const std::shared_lock lock(m_sheetsMutex);
    for (const auto& sheet : m_sheets) {
        if (sheet->firstId <= id && id <= sheet->lastId)
            return sheet;
    }
    return nullptr;
}

// False can mean that another thread is decoding, that the file is missing or that it is damaged;
// callers look at the state afterwards to tell these apart.
bool SpriteAppearances::loadSpriteSheet(const SpriteSheetPtr& sheet)
{
    // Only the thread that moves the state from 0 to 1 decodes; the pixels it installs are
    // published by the release store of 2 and never change afterwards.
    int expected = sheet->state.load(std::memory_order_acquire);
    if (expected == 2)
        return true;
    if (expected != 0)
        return false;
    // On failure the exchange stores the current state in expected, so a sheet that another thread
    // finished in the meantime still counts as loaded. The strong form is needed: a spurious
    // failure would leave expected at 0 and answer false.
    if (!sheet->state.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return expected == 2;

    const std::string path = getPath() + sheet->file;
    try {
        if (!g_resources.fileExists(path)) {
            // Back to 0 and not 3: a missing file is looked for again at the next request.
            sheet->state.store(0, std::memory_order_release);
            return false;
        }
        decodeSheet(sheet, path);
    } catch (const std::exception& e) {
        // Remembered: a damaged sheet is reported once, not decoded again on every draw. The map
        // asks for its sprites at every frame; decoding anew each time would stall the frames and
        // fill the log without end. Loading the asset set again makes new sheets.
        sheet->state.store(3, std::memory_order_release);
        g_logger.error("Failed to load single sprite sheet '{}': {}", sheet->file, e.what());
        return false;
    }
    sheet->state.store(2, std::memory_order_release);
    return true;
}

void SpriteAppearances::decodeSheet(const SpriteSheetPtr& sheet, const std::string& path)
{
    const FileStreamPtr fin = g_resources.openFile(path);
    fin->cache(true);

    // Padding up to the first non-zero byte, four bytes, a variable-length integer, then the
    // .lzma header: properties, dictionary size and an unused size.
    while (fin->getU8() == 0) {}
    fin->skip(4);
    // A set high bit means that another byte follows, so E5 8E 26 is passed over in three reads.
    while ((fin->getU8() & 0x80) != 0) {}
    const uint8_t properties = fin->getU8();
    lzma_options_lzma options{};
    // One byte packs three settings as (pb * 5 + lp) * 9 + lc. For 93: lc = 93 % 9 = 3, lp = 10 %
    // 5 = 0, pb = 93 / 45 = 2.
    options.lc = properties % 9;
    options.lp = (properties / 9) % 5;
    options.pb = properties / 45;
    // The header's dictionary size is taken as given up to the output bound: a dictionary
    // larger than everything decoded is never reached, and a damaged header must not make the
    // decoder reserve gigabytes.
    options.dict_size = std::min<uint32_t>(fin->getU32(), DecodeBufferSize);
    fin->skip(8);

    // The header was taken apart by hand above, so a raw decoder is used, and its chain must end
    // with LZMA_VLI_UNKNOWN.
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&stream, filters);
    if (init != LZMA_OK)
        throw stdext::exception("failed to initialize lzma raw decoder result: {}", static_cast<int>(init));

    uint8_t* buffer = decodeBuffer();
    const auto& data = fin->data();
    const uint32_t position = fin->tell();
    stream.next_in = data.data() + position;
    stream.avail_in = data.size() - position;
    stream.next_out = buffer;
    stream.avail_out = DecodeBufferSize;
    const lzma_ret result = lzma_code(&stream, LZMA_RUN);
    // Read before lzma_end, which releases the decoder ahead of the throws below.
    const size_t decoded = stream.total_out;
    lzma_end(&stream);
    // Output that does not fit the buffer never reaches LZMA_STREAM_END and is refused here. 14
    // bytes is the least that contains the offset field at bytes 10 to 13.
    if (result != LZMA_STREAM_END || decoded < 14)
        throw stdext::exception("LZMA decompression failed");

    const uint32_t offset = readU32(buffer + 10);
    if (offset > BitmapHeaderLimit)
        throw stdext::exception("sprite sheet image offset out of bounds");
    if (decoded < offset + SpriteSheet::PixelBytes)
        throw stdext::exception("LZMA decompression failed");

    // B, G, R, A rows bottom-up become R, G, B, A rows top-down; magenta is transparent.
    auto pixels = std::make_unique<uint8_t[]>(SpriteSheet::PixelBytes);
    const uint8_t* source = buffer + offset;
    for (int row = 0; row < SpriteSheet::Side; ++row) {
        // Output row 0 comes from stored row 383.
        const uint8_t* in = source + static_cast<size_t>(SpriteSheet::Side - 1 - row) * RowBytes;
        uint8_t* out = pixels.get() + static_cast<size_t>(row) * RowBytes;
        for (size_t x = 0; x < RowBytes; x += 4) {
            const uint8_t b = in[x];
            const uint8_t g = in[x + 1];
            const uint8_t r = in[x + 2];
            // The stored alpha is ignored for magenta; colour and alpha are cleared together.
            if (r == 255 && g == 0 && b == 255) {
                std::memset(out + x, 0, 4);
                continue;
            }
            out[x] = r;
            out[x + 1] = g;
            out[x + 2] = b;
            out[x + 3] = in[x + 3];
        }
    }
    // Installed as the last step, so an exception leaves no half-filled sheet. No lock is needed:
    // this thread holds state 1, and readers wait for state 2.
    sheet->m_pixels = std::move(pixels);
}

// With load false the sheet is returned in whatever state it has, possibly without pixels. retry
// is written only when a load fails, so the caller must initialise it.
SpriteSheetPtr SpriteAppearances::getSheetBySpriteId(int id, bool& retry, bool load)
{
    auto sheet = findSheet(id);
    if (!sheet)
        return nullptr;
    if (load && !loadSpriteSheet(sheet)) {
        retry = sheet->state.load(std::memory_order_acquire) == 1;
        return nullptr;
    }
    return sheet;
}

std::shared_ptr<Image> SpriteAppearances::getSpriteImage(int id, bool& retry)
{
    try {
        const auto sheet = findSheet(id);
        if (!sheet)
            return nullptr;
        if (!loadSpriteSheet(sheet)) {
            retry = sheet->state.load(std::memory_order_acquire) == 1;
            return nullptr;
        }

        const Size size = sheet->getSpriteSize();
        const int columns = SpriteSheet::Side / size.width();
        const int limit = columns * (SpriteSheet::Side / size.height());
        const int index = id - sheet->firstId;
        // An id range may be wider than the sheet has cells; without this test the copy would read
        // past the pixels.
        if (index < 0 || index >= limit) {
            g_logger.error("Sprite id {} is out of bounds for sheet {} (offset {}, max {})", id, sheet->file, index, limit);
            return nullptr;
        }

        auto image = std::make_shared<Image>(size, 4);
        const size_t spriteRowBytes = static_cast<size_t>(size.width()) * 4;
        // Cells are numbered row by row. For 64 x 64 sprites with firstId 1000, id 1013 has index
        // 13, so row 2 and column 1: pixel rows 128 to 191, starting 256 bytes into each.
        const int row = index / columns;
        const int column = index % columns;
        uint8_t* out = image->getPixelData();
        const uint8_t* pixels = sheet->pixels();
        for (int y = row * size.height(); y < (row + 1) * size.height(); ++y) {
            std::memcpy(out, pixels + static_cast<size_t>(y) * RowBytes + static_cast<size_t>(column) * spriteRowBytes, spriteRowBytes);
            out += spriteRowBytes;
        }

        int transparent = 0;
        const auto& bytes = image->getPixels();
        // Looks at the alpha bytes alone. The image is marked at the fifth fully transparent
        // pixel; four or fewer leave it unmarked.
        for (size_t i = 3; i < bytes.size(); i += 4) {
            if (bytes[i] == 0 && ++transparent == 5) {
                image->setTransparentPixel(true);
                break;
            }
        }
        return image;
    } catch (const std::exception& e) {
        g_logger.error("Failed to get sprite id {}: {}", id, e.what());
        return nullptr;
    }
}

void SpriteAppearances::saveSpriteToFile(int id, const std::string& file)
{
    // The retry answer is dropped: while another thread is decoding the sheet, nothing is saved.
    bool retry = false;
    if (const auto image = getSpriteImage(id, retry))
        image->savePNG(file);
}

void SpriteAppearances::saveSheetToFileBySprite(int id, const std::string& file)
{
    bool retry = false;
    if (const auto sheet = getSheetBySpriteId(id, retry, true))
        saveSheetToFile(sheet, file);
}

void SpriteAppearances::saveSheetToFile(const SpriteSheetPtr& sheet, const std::string& file)
{
    // Does not load the sheet itself; before state 2 there may be no pixels to pass on.
    if (!sheet || sheet->state.load(std::memory_order_acquire) != 2)
        return;
    Image image(Size(SpriteSheet::Side, SpriteSheet::Side), 4, sheet->pixels());
    image.savePNG(file);
}
