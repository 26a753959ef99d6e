// The installer's texts: Russian twins in code page 1251, found by their
// English text; the language a user's locale preselects.
#include "translation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// This file is UTF-8; the table holds code page 1251.
std::string cp1251(const char* utf8)
{
    wchar_t wide[2048];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 2048);
    char narrow[4096];
    WideCharToMultiByte(1251, 0, wide, n, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

class Translation : public ::testing::Test {
protected:
    void TearDown() override { translation_use_russian(true); }
};

TEST_F(Translation, RussianTwinsInCodePage1251)
{
    translation_use_russian(true);
    EXPECT_EQ(translation_entries(), 128);
    struct Case {
        const char* english;
        const char* russian;
    };
    const Case cases[] = {
        {"&Next>", "Да&лее>"},
        {"Corvanta Setup", "Установка Corvanta"},
        {"Free space on a disk ", "Свободное место на диске "},
        {"Install complete.", "Копирование файлов\r\nзавершено."},
        {"Corvanta %s Help", "Помощь для Corvanta %s"},
        {"Setup is not complete.\n\rYou really want to exit Setup?",
         "Установка не завершена.\n\rВы действительно хотите прервать установку программы?"},
        {"Click Next to continue, or Cancel to exit Setup.",
         "Нажмите \"Далее\" для начала установки, или \"Выход\", если Вы хотите выйти из программы установки."},
        {"Click Finish to exit Setup.", "Нажмите \"Завершить\" для выхода из программы установки."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(translate(c.english)), cp1251(c.russian)) << c.english;
}

TEST_F(Translation, EnglishAndUnknownTextsComeBackAsTheyAre)
{
    const char* format = "%s - %s";
    EXPECT_EQ(translate(format), format);
    translation_use_russian(false);
    EXPECT_EQ(translation_entries(), 0);
    const char* next = "&Next>";
    EXPECT_EQ(translate(next), next);
    EXPECT_EQ(translate(nullptr), nullptr);
}

TEST_F(Translation, LicenceOfTheActiveLanguage)
{
    translation_use_russian(false);
    const std::string english = licence_text();
    EXPECT_EQ(english.rfind("Corvanta (\"the Software\")", 0), 0u);
    EXPECT_NE(english.find("\r\n\r\n"), std::string::npos);
    translation_use_russian(true);
    const std::string russian = licence_text();
    EXPECT_NE(russian.find(cp1251("Программа")), std::string::npos);
    EXPECT_NE(russian, english);
}

TEST(LanguageChoice, RussianForTheNeighbouringLocales)
{
    for (LANGID russian : {0x0419, 0x0422, 0x0423, 0x0427, 0x043F, 0x0440, 0x0443, 0x0819})
        EXPECT_TRUE(language_preselects_russian(russian)) << std::hex << russian;
    for (LANGID other : {0x0407, 0x0409, 0x040C, 0x0411, 0x0415})
        EXPECT_FALSE(language_preselects_russian(other)) << std::hex << other;
}

}  // namespace
