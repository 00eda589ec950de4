// Fuzz target: the stored password decoder on any settings text. Decoding never fails, and
// whatever it gives scrambles and unscrambles back to itself.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "settings/scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                             static_cast<qsizetype>(size));
    const QString password = ScramblePassword(stored, false);
    if (ScramblePassword(ScramblePassword(password, true), false) != password) std::abort();
    return 0;
}
