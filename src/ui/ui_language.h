// The user-interface language and what depends on it.
#pragma once

// Applies the chosen user-interface language: the product title of every
// page.
void InitUiLanguage();
