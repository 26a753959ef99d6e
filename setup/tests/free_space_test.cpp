// The Destination page's free-space line: the unit at each threshold, and the
// decimal separator of the chosen language's run-time locale.
#include "free_space.h"
#include "translation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

class FreeSpace : public ::testing::Test {
protected:
    // Russian text and the C locale are put back, so no later test inherits the language or
    // decimal separator set here.
    void TearDown() override
    {
        translation_use_russian(true);
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(FreeSpace, UnitAtEachThresholdInEnglish)
{
    translation_use_russian(false);
    std::setlocale(LC_ALL, "English");
    struct Case {
        unsigned long long bytes;
        const char* line;
    };
    // The unit rises at ten of the next unit. 10485759 bytes is 10239.999 Kb, printed as 10240.00
    // Kb, while 10485760 is exactly 10.00 Mb. 1023 bytes rounds up to 1.00 Kb. The largest value,
    // 2^64 - 1, is just under 2^34 Gb.
    const Case cases[] = {
        {0, "Free space on a disk  C: 0.00 Kb."},
        {1023, "Free space on a disk  C: 1.00 Kb."},
        {10485759, "Free space on a disk  C: 10240.00 Kb."},  // one byte short of 10 Mb
        {10485760, "Free space on a disk  C: 10.00 Mb."},
        {10737418239, "Free space on a disk  C: 10240.00 Mb."},
        {10737418240, "Free space on a disk  C: 10.00 Gb."},
        {37795712204, "Free space on a disk  C: 35.20 Gb."},
        {18446744073709551615ULL, "Free space on a disk  C: 17179869184.00 Gb."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_space_line(c.bytes, 'C'), c.line) << c.bytes;
}

TEST_F(FreeSpace, RussianUnitsWithADecimalComma)
{
    translation_use_russian(true);
    std::setlocale(LC_ALL, "Russian");
    struct Case {
        unsigned long long bytes;
        std::string line;
    };
    const std::string free = "Свободное место на диске  D: ";
    // 1536 bytes is 1.5 Kb, and 16106127360 is 15 × 2^30, so 15 Gb. The comma comes from the
    // Russian locale set above.
    const Case cases[] = {
        {1536, free + "1,50 Кб."},
        {10485760, free + "10,00 Мб."},
        {16106127360, free + "15,00 Гб."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_space_line(c.bytes, 'D'), c.line) << c.bytes;
}

}  // namespace
