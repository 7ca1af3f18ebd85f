// Text crossing between the engine and Qt: the engine and its files keep
// single-byte windows-1252 text, Qt keeps UTF-16. The 32 codes 0x80..0x9F
// differ from Latin-1 (the euro sign, curly quotes, dashes); the five codes
// that windows-1252 leaves undefined map to the C1 controls of the same
// value, so every byte string survives a round trip.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace orv {

QString FromAnsi(std::string_view bytes);
// Characters that windows-1252 cannot hold become '?'.
std::string ToAnsi(const QString& text);

}  // namespace orv
