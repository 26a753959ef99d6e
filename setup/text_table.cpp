// text_table: the lookup both programs' translate() rests on.
#include "text_table.h"

#include <cstring>

// The scan is linear, and the first matching key wins. The table must end with an entry whose
// english is null, or the scan runs past its end.
const char* lookup_russian(const TranslationPair* table, const char* english)
{
    // A null key comes back null instead of reaching strcmp.
    if (english == nullptr)
        return english;
    for (const TranslationPair* pair = table; pair->english != nullptr; ++pair)
        if (std::strcmp(pair->english, english) == 0)
            return pair->russian;
    // A miss returns the caller's own pointer, so callers can compare it with what they passed.
    return english;
}

int table_pairs(const TranslationPair* table)
{
    int pairs = 0;
    while (table[pairs].english != nullptr)
        ++pairs;
    return pairs;
}

bool language_preselects_russian(LANGID language)
{
    // PRIMARYLANGID keeps only the low 10 bits, so 0x0819 and 0x0419 both reach case 0x19.
    switch (PRIMARYLANGID(language)) {
    case 0x19: case 0x22: case 0x23: case 0x27: case 0x3F: case 0x40: case 0x43:
        return true;
    default:
        return false;
    }
}
