// sentence_assembler: the one cutter of the byte stream, for the analysis
// thread and for the tests that replay real captures.
#include "gps/sentence_assembler.h"

#include <cstddef>
#include <cstring>

const char* sentence_assembler_take(SentenceAssembler& a, char c)
{
    if (a.started && c == '\r') {
        a.ended = true;
        a.text[a.count++] = c;
    } else if (!a.ended && c == '$') {
        a.started = true;
        a.text[a.count++] = c;
    } else if (a.started) {
        a.text[a.count++] = c;
    }

    const bool too_long = a.count > sentence_limit;
    const char* complete = nullptr;
    // A zero byte inside would end the decoder's text early and hide the
    // checksum behind it: such a sentence is corrupt, not unchecked.
    if (!too_long && a.ended && std::memchr(a.text, '\0', static_cast<std::size_t>(a.count)) == nullptr) {
        a.text[a.count] = '\0';
        complete = a.text;
    }
    if (too_long || a.ended) {
        a.started = a.ended = false;
        a.count = 0;
    }
    return complete;
}
