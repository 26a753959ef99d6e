// uninstall_texts: the uninstaller's Russian texts, in UTF-8.
#include "uninstall_texts.h"

#include "text_table.h"

namespace {

// English keys with their Russian texts; a key must match the English string given to translate
// character for character, including the \n\n\r breaks, & accelerator marks and %s placeholders,
// and Russian texts keep the same %s so they format with the same arguments. The null pair closes
// the table.
const TranslationPair translation_table[] = {
    {"Uninstall Corvanta", "Удаление Corvanta"},
    {"Now Corvanta %s will be removed from your computer.",
     "Сейчас программа Corvanta %s будет удалена с вашего компьютера."},
    {"Click Next if you wish to completely remove Corvanta.\n\n\rClick Cancel if you want to quit Uninstall.",
     "Если Вы действительно хотите деинсталлировать приложение, нажмите кнопку \"Далее\".\n\n\rДля выхода из этой "
     "программы нажмите кнопку \"Отмена\"."},
    {"Also remove my &settings and history (%APPDATA%\\Corvanta, %ProgramData%\\Corvanta)",
     "Удалить также мои &настройки и историю (%APPDATA%\\Corvanta, %ProgramData%\\Corvanta)"},
    {"&Next>", "Да&лее>"},
    {"C&ancel", "Отмена"},
    {"There is a running copy of Corvanta.\n\rPlease close all instances of it now, then click OK to continue, or "
     "Cancel to exit.",
     "Обнаружена запущенная программа Corvanta,\n\rзакройте запущенную программу и нажмите OK"},
    {"Can not open file %s", "Не найден файл %s\n\rс информацией для удаления."},
    {"The program is removed completely!", "Программа полностью удалена!"},
    {"The program is not removed completely!", "Программа удалена не полностью!"},
    {"These could not be removed; close what uses them and run the uninstaller again:",
     "Не удалось удалить следующее; закройте программы, которые это используют, и запустите удаление ещё раз:"},
    {"Corvanta Time Service", "Служба времени Corvanta"},
    {nullptr, nullptr},
};

// Starts false, so translate hands back English until uninstall_use_russian(true) is called.
bool russian_active = false;

}  // namespace

void uninstall_use_russian(bool russian)
{
    // The choice holds for every later translate call until it is set again.
    russian_active = russian;
}

const char* translate(const char* english)
{
    // In English mode the caller's own pointer comes back unchanged; in Russian mode the text is
    // looked up in the table by its English key.
    return russian_active ? lookup_russian(translation_table, english) : english;
}
