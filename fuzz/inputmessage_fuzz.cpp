// InputMessage readers: a message filled with the input after a header room, then read with
// a sequence of reads the input itself chooses (the first bytes; the message holds the rest).
// Whatever the reads, the message's size accessor reads what it holds, and that lies in its buffer.
#include "fuzzsupport.h"
#include "net/inputmessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    fuzz::Input input(data, size);
    const uint8_t header = input.u8() % 16;
    const std::string_view ops = input.take(input.u8());
    const std::string_view body = input.rest();

    const auto message = InputMessage::create();
    try {
        message->setHeaderSize(header);
        message->fillBuffer(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    } catch (const std::exception&) {
        return 0;
    }
    for (const char c : ops) {
        const auto op = static_cast<uint8_t>(c);
        try {
            switch (op % 16) {
            case 0: message->getU8(); break;
            case 1: message->getU16(); break;
            case 2: message->getU32(); break;
            case 3: message->getU64(); break;
            case 4: message->getString(); break;
            case 5: message->getDouble(); break;
            case 6: message->peekU16(); break;
            case 7: message->peekBytes(op / 16 * 300); break;
            case 8: message->skipBytes(static_cast<uint16_t>(op * 257)); break;
            case 9: message->readChecksum(); break;
            case 10: message->setUnreadSize(op * 300u); break;
            case 11: message->getBuffer(); break;
            case 12: message->get64(); break;
            case 13: message->peekU64(); break;
            case 14: message->eof(); message->getUnreadSize(); message->getBodySize(); break;
            case 15: {
                const uint8_t extra[16] = {};
                message->fillBuffer(extra, op / 16);
                break;
            }
            }
        } catch (const std::exception&) {
        }
        // The 16-bit size always reads what the message holds, and what it holds lies in its buffer.
        const uint8_t* bufferStart = message->getDataBuffer() - message->getHeaderRoom();
        if (message->getMessageSize() != message->getBuffer().size()
            || message->getHeaderBuffer() + message->getMessageSize() > bufferStart + InputMessage::BUFFER_MAXSIZE)
            __builtin_trap();
    }
    return 0;
}
