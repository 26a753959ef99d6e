// Any bytes, as the sentence assembler could hand them over (at most 511
// and a zero byte), through the choice among talkers and the decoders of
// GGA, RMC, GNS and ZDA: no
// crash, no undefined behaviour, a rejected sentence leaves the record
// untouched, and only a sentence the decoder takes is ever chosen.
#include "gps/nmea.h"
#include "gps/talker_choice.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    char sentence[512];
    const std::size_t n = size < 511 ? size : 511;
    std::memcpy(sentence, data, n);
    sentence[n] = '\0';

    GpsFix fix{};
    fix.year = 2021;
    fix.minute = 61;
    fix.latitude = 1.5;
    fix.quality = 3;
    const GpsFix before = fix;

    // Each rule of which sentences give the fix, by the input's size.
    const int result = nmea_parse_sentence(sentence, n, fix, static_cast<FixFrom>(size % 4));
    switch (result) {
    case PARSE_REJECTED:
    case PARSE_BAD_CHECKSUM:
        if (std::memcmp(&fix, &before, sizeof fix) != 0)
            std::abort();
        break;
    case PARSE_GGA:
    case PARSE_RMC:
    case PARSE_GNS:
    case PARSE_ZDA:
    case PARSE_SAME_SECOND:
        if (fix.quality < -1 || fix.quality > 9 || fix.quality == 0)
            std::abort();
        if (fix.millisecond < 0 || fix.millisecond > 999 || fix.hour > 23 || fix.minute > 59 || fix.second > 60)
            std::abort();
        break;
    default:
        std::abort();
    }
    // One choice across inputs, a tenth of a second apart, so that talkers
    // meet each other; GPS only on odd sizes.
    static TalkerChoice choice{};
    static std::int64_t now_ms = 0;
    now_ms += 100;
    const TalkerDecision decision =
        talker_choice_take(choice, sentence, now_ms, static_cast<std::uint64_t>(now_ms / 1000), (size & 1) != 0);
    if (decision.verdict == TalkerVerdict::use && !nmea_new_second(result) && result != PARSE_SAME_SECOND)
        std::abort();
    if ((talker_choice_systems(choice, now_ms, false) & ~0x7fu) != 0)
        std::abort();
    // Both halves of the input, compared the way identifiers are.
    prefix_equal_nocase(sentence, sentence + n / 2, n / 2 + 1);
    return 0;
}
