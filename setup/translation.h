// translation: the installer's texts in English and, looked up by their English text, in Russian.
#pragma once

#include "text_table.h"

// The active table: Russian texts (UTF-8) or none (English).
void translation_use_russian(bool russian);
bool translation_russian();

// The number of entries of the active table (pairs times two; 0 for English).
int translation_entries();

// The Russian table itself, ended by a null pair.
const TranslationPair* russian_texts();

// The Russian twin of english while Russian is active, else english itself.
const char* translate(const char* english);

// The licence text of the active language.
const char* licence_text();
