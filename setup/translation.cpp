// translation: the table of Russian texts, in UTF-8 as every text of the
// installer; they reach the windows as UTF-16.
#include "translation.h"

#include "text_table.h"

namespace {

// English keys paired with their Russian texts in UTF-8, ending with the {nullptr, nullptr}
// sentinel that lookup_russian and table_pairs stop at. Entry 0 must stay the licence, because
// licence_text reads it by index. Keys must be byte-exact copies of the caller's text, including
// the \r\n and \n\r sequences, and unique, since the first match wins. The order must follow the
// russian_texts.inc fixture, which the test compares pair by pair. Where a key holds conversions
// such as %s and %lu, its Russian text keeps the same conversions in the same order, so both
// strings take the same arguments.
const TranslationPair translation_table[] = {
    {"Corvanta (\"the Software\") is provided by its developers free of charge.\r\n"
     "\r\n"
     "You may install and use the Software on any number of computers, and copy and give it away unchanged, "
     "together with this licence.\r\n"
     "\r\n"
     "The Software sets your computer's clock. It is provided \"as is\", without warranty of any kind, express or "
     "implied. In no event shall the developers be liable for any claim, damages or other liability arising from "
     "the use of the Software or from the time it sets.\r\n"
     "\r\n"
     "By installing the Software you accept these terms.",
     "Corvanta (\"Программа\") предоставляется разработчиками бесплатно.\r\n"
     "\r\n"
     "Вы можете устанавливать и использовать Программу на любом числе компьютеров, а также копировать и "
     "передавать её другим без изменений вместе с этим соглашением.\r\n"
     "\r\n"
     "Программа устанавливает часы Вашего компьютера. Она предоставляется \"как есть\", без каких-либо "
     "гарантий, явных или подразумеваемых. Разработчики ни при каких обстоятельствах не несут ответственности "
     "за претензии, убытки или иные последствия использования Программы или установленного ею времени.\r\n"
     "\r\n"
     "Устанавливая Программу, Вы принимаете эти условия."},
    {"<&Back",
     "<&Назад"},
    {"&Next>",
     "Да&лее>"},
    {"I &Agree",
     "Согласен"},
    {"&Install",
     "&Установить"},
    {"C&ancel",
     "Отмена"},
    {"Finish",
     "Завершить"},
    {"Corvanta Setup",
     "Установка Corvanta"},
    {"Welcome",
     "Добро пожаловать"},
    {"License Agreement",
     "Лицензионное соглашение"},
    {"Select Destination Directory",
     "Выбор каталога для установки"},
    {"Select Start Menu Folder and icons",
     "Создание группы и иконок"},
    {"Ready to install",
     "Начало копирования файлов на жесткий диск"},
    {"Installing",
     "Установка"},
    {"Install complete",
     "Завершение установки"},
    {"Warning",
     "Предупреждение"},
    {"Setup is not complete.\n\rYou really want to exit Setup?",
     "Установка не завершена.\n\rВы действительно хотите прервать установку программы?"},
    {"Setup has detected that Corvanta is currently running.\n\rPlease close all instances of it now, then click OK to continue, or Cancel to exit.",
     "Обнаружена запущенная программа Corvanta,\n\rзакройте Corvanta и нажмите OK"},
    {"Welcome to the setup wizard\n for Corvanta",
     "Вас приветствует программа\n установки Corvanta"},
    {"This wizard will guide you through the installation of Corvanta.",
     "Мастер установки поможет Вам установить программу на Ваш компьютер."},
    {"Click Next to continue, or Cancel to exit Setup.",
     "Нажмите \"Далее\" для начала установки, или \"Выход\", если Вы хотите выйти из программы установки."},
    {"Language",
     "Язык"},
    {"Please read the following License Agreement. Use the scroll bar to view the rest of this agreement.",
     "Пожалуйста прочитайте Лицензионное соглашение. Чтобы увидеть весь текст используйте полосу прокрутки."},
    {"If you accept the terms of the agreement, click I Agree to continue. You must accept the agreement to install Corvanta.",
     "Если Вы согласны с условиями лицензионного соглашения, нажмите \"Согласен\". Для продолжения установки необходимо принять условия соглашения."},
    {"Setup will install Corvanta in the following folder:",
     "Программа будет установлена в следующий каталог:"},
    {"To install in a different folder, click Browse and select another folder.\n\rTo restore an initial folder, click By default.\n\rClick Next to continue.",
     "Если Вы хотите выбрать другой каталог, нажмите кнопку \"Обзор\".\n\rДля восстановления имени каталога нажмите на кнопку \"По умолчанию\".\n\rДля продолжения установки нажмите \"Далее\""},
    {"By default",
     "По умолчанию"},
    {"Browse...",
     "Обзор..."},
    {"Select directory for installing",
     "Выберите каталог для установки"},
    {"Free space on a disk ",
     "Свободное место на диске "},
    {"Requirements to install program:",
     "Необходимо для установки программы:"},
    {"Kb",
     "Кб"},
    {"Mb",
     "Мб"},
    {"Gb",
     "Гб"},
    {"Select the Start Menu folder in which you would like a Setup to create the program's shortcuts,\n\rthen click Next.",
     "Определите имя папки. Если Вы хотите разместить программу в уже существующей папке, выберите ее в списке."},
    {"Create the Start Menu folder",
     "Создать папку в стартовом меню"},
    {"For current user",
     "Для текущего пользователя"},
    {"For all users",
     "Для всех пользоватей"},
    {"Create a desktop icon",
     "Создать ярлык на рабочем столе"},
    {"All necessary information is collected and Setup is now ready to begin installing Corvanta on your computer.",
     "Вся информация, необходимая для установки программы на Ваш компьютер, получена."},
    {"Click Install to continue with the installation, or click Back if you want to review or change any setting.\n\rIf you want to exit Setup then click Cancel.",
     "Для начала установки нажмите кнопку \"Установить\".\n\n\rЕсли Вы хотите изменить какую-нибудь введеную ранее информацию, нажмите кнопку \"Назад\".\n\r Если Вы не хотите устанавливать программу, нажмите кнопку \"Выход\"."},
    {"Destination Directory",
     "Папка для установки программы"},
    {"Start Menu Folder",
     "Папка в стартовом меню"},
    {"Additional tasks",
     "Дополнительно"},
    {"Currently installing Corvanta",
     "Идёт установка Corvanta"},
    {"Copying new files...",
     "Копирование файлов..."},
    {"Unpacking files...",
     "Распаковка файлов..."},
    {"Creating shortcuts...",
     "Создание ярлыков..."},
    {"Removing temporality files...",
     "Удаление временных файлов..."},
    {"Corvanta is time synchronizer by means GPS",
     "Corvanta выполняет синхронизацию времени через GPS"},
    {"Corvanta %s Help",
     "Помощь для Corvanta %s"},
    {"Corvanta %s Home page",
     "Домашняя страница Corvanta %s"},
    {"Corvanta was successfully installed.",
     "Corvanta успешно установлена на Ваш компьютер."},
    {"Save the setting of the previous Corvanta installing",
     "Сохранить настройки предыдущей инсталяции Corvanta"},
    {"Run the program at startup",
     "Запускать программу при загрузке Windows"},
    {"Launch Corvanta Now",
     "Запустить Corvanta прямо сейчас"},
    {"Click Finish to complete Setup.",
     "Нажмите \"Завершить\" для завершения программы установки"},
    {"Install complete.",
     "Копирование файлов\r\nзавершено."},
    {"Install interrupt.",
     "Установка прервана."},
    {"Install is not complete.",
     "Установка программы\r\nне была завершена."},
    {"The wizard was interrupted before Corvanta could be completely installed.",
     "Программа Corvanta не была установлена на Ваш компьютер."},
    {"To install Corvanta at a later time, please run the installation again.",
     "Вы можете установить программу позже."},
    {"Corvanta was not completely installed.",
     "Программа Corvanta установлена не полностью. Произошла внутренняя ошибка."},
    {"Click Finish to exit Setup.",
     "Нажмите \"Завершить\" для выхода из программы установки."},
    {"The folder %s cannot be created (error %lu).",
     "Не удаётся создать каталог %s (ошибка %lu)."},
    {"%s cannot be created (error %lu).",
     "Не удаётся создать %s (ошибка %lu)."},
    {"%s cannot be written (error %lu).",
     "Не удаётся записать %s (ошибка %lu)."},
    {"The archiver %s cannot be started (error %lu).",
     "Не удаётся запустить архиватор %s (ошибка %lu)."},
    {"The archiver %s ended with code %lu: the files were not unpacked.",
     "Архиватор %s завершился с кодом %lu: файлы не распакованы."},
    {"%s is missing after unpacking (error %lu).",
     "После распаковки нет файла %s (ошибка %lu)."},
    {"The shortcuts of %s cannot be made (error %lu).",
     "Не удаётся создать ярлыки для %s (ошибка %lu)."},
    {"Corvanta cannot be registered with Windows for %s (error %lu).",
     "Не удаётся зарегистрировать Corvanta в Windows для %s (ошибка %lu)."},
    {"%s cannot be removed (error %lu).",
     "Не удаётся удалить %s (ошибка %lu)."},
    {"Corvanta could not be started for the user at the desktop: start it from its shortcut.",
     "Не удалось запустить Corvanta от имени пользователя рабочего стола: запустите её ярлыком."},
    {"Corvanta Time Service cannot be installed from %s (error %lu).",
     "Не удаётся установить службу времени Corvanta из %s (ошибка %lu)."},
    {"The shared settings in %s cannot be kept from other users (error %lu).",
     "Не удаётся закрыть общие настройки в %s от других пользователей (ошибка %lu)."},
    {nullptr, nullptr},
};

// Starts as true, so Russian is on until translation_use_russian(false) is called. translate,
// translation_entries, translation_russian and licence_text all read this one flag.
bool russian_active = true;

}  // namespace

// Only the flag changes, and the next translate call sees it. Texts returned earlier point into
// static literals, so they stay valid in either language.
void translation_use_russian(bool russian)
{
    russian_active = russian;
}

// Reports the flag exactly as last set, or true if it was never set.
bool translation_russian()
{
    return russian_active;
}

// Counts each pair as two texts and returns 0 when Russian is off. For example, a table of 3 pairs
// would give 6.
int translation_entries()
{
    // table_pairs rescans the whole table on every call, because the count is not stored.
    return russian_active ? table_pairs(translation_table) * 2 : 0;
}

// Hands out the whole table, sentinel included, whatever the active language.
const TranslationPair* russian_texts()
{
    return translation_table;
}

// Falls back to the caller's own pointer in two cases: when Russian is off, and when the key is
// unknown.
const char* translate(const char* english)
{
    // With Russian off, null passes straight through. With it on, lookup_russian returns null for
    // null, so either way the result is never a dangling pointer.
    return russian_active ? lookup_russian(translation_table, english) : english;
}

// The licence goes through translate, so it follows the active language. With Russian off, the
// result is entry 0's English text itself.
const char* licence_text()
{
    // The key is taken from the table itself, so it always matches entry 0 byte for byte.
    return translate(translation_table[0].english);
}
