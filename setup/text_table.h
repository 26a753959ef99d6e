// text_table: English-keyed tables of Russian texts, shared by the installer and the uninstaller.
#pragma once

#include <windows.h>

struct TranslationPair {
    const char* english;  // null ends a table
    const char* russian;
};

// The Russian twin of english in table, or english itself when it has none.
const char* lookup_russian(const TranslationPair* table, const char* english);

// The number of pairs before the table's null entry.
int table_pairs(const TranslationPair* table);

// Russian for a user whose locale's primary language is Russian, Ukrainian,
// Belarusian, Lithuanian, Kazakh, Kyrgyz or Uzbek.
bool language_preselects_russian(LANGID language);
