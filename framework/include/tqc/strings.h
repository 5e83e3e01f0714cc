#ifndef TQC_STRINGS_H
#define TQC_STRINGS_H

#include <vector>

#include "tqc/api.h"

// The parts in order, each followed by the separator, as a new string from
// strdup that the caller frees (the empty string for no parts; null if the
// copy fails). A null part counts as empty.
TQC_API char* join(char separator, std::vector<const char*> parts);

// Cuts `text` in place at each separator after the first character and gives
// pointers to the pieces, which live in `text`. A separator in the first
// position stays in the first piece; a trailing one adds no empty piece; an
// empty text is one empty piece; a null text gives no pieces.
TQC_API std::vector<char*> split(char separator, char* text);

#endif
