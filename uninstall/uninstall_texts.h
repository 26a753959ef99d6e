// uninstall_texts: the uninstaller's texts in English and, found by the English text, in Russian.
#pragma once

void uninstall_use_russian(bool russian);
const char* translate(const char* english);
