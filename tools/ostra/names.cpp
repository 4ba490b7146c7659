/*
 * Vets the names of files a run will write, and shortens user text before it goes into a message.
 * badOutputName returns the reason for a refusal, or an empty string. shortTokens walks a message
 * once from left to right, cuts long quoted parts and words through prefix, and passes the joined
 * result through printable.
 */
#include "tools/ostra/names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ostra::cli {

std::string badOutputName(const std::string& name, bool windows) {
    if (name.find('\0') != std::string::npos) return "a file name holds no NUL byte";
    if (name.find(".ostra-partial-") != std::string::npos || name == ".ostra-previous" || name.rfind(".ostra-moving", 0) == 0)
        return "ostra keeps a run's unfinished files under that name";
    if (!windows) return "";
    // The device test looks at the part before the first full stop, in upper case and without
    // trailing spaces: "nul .tar.gz" gives "NUL" and is refused, while "COM10" passes because its
    // size is 5.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                        ((stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9');
    if (device) return "\"" + stem + "\" is a device on Windows, not a file";
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return "Windows drops a full stop or a space at the end of a file name";
    return "";
}

namespace {

// Cut at `bytes`, not inside a UTF-8 sequence.
std::string prefix(const std::string& s, size_t bytes) {
    // When s[n] is a UTF-8 continuation byte, n moves back to the lead byte, so the whole
    // character is dropped. An n equal to the size cuts nothing.
    size_t n = std::min(bytes, s.size());
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + "...";
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Bytes from 0x80 up pass through, so UTF-8 text survives.
        if (c < 0x20 && c != '\n' && c != '\t') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

std::string shortTokens(const std::string& message) {
    std::string out;
    size_t i = 0;
    while (i < message.size()) {
        if (message[i] == '"') {
            const size_t close = message.find('"', i + 1);
            if (close == std::string::npos) {
                // A quote that is never closed takes the rest of the message as its text.
                const std::string rest = message.substr(i + 1);
                out += "\"" + (rest.size() > 64 ? prefix(rest, 48) : rest);
                break;
            }
            const std::string inside = message.substr(i + 1, close - i - 1);
            out += "\"" + (inside.size() > 64 ? prefix(inside, 48) : inside) + "\"";
            i = close + 1;
            continue;
        }
        const size_t end = std::min(message.find_first_of(" \"\n", i), message.size());
        if (end == i) {
            out += message[i++];
            continue;
        }
        const std::string word = message.substr(i, end - i);
        out += word.size() > 160 ? prefix(word, 128) : word;
        i = end;
    }
    // Escaping comes last, so the limits above count raw bytes: 48 kept NUL bytes become 192
    // characters.
    return printable(out);
}

}  // namespace ostra::cli
