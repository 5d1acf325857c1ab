#pragma once

// The log lines that carry a secret text (a dialled number, a password) in a
// form a reader could recover: as it stands, or as a hex dump of its bytes in
// ASCII or in 16-bit units (the zero byte between the characters, in either
// byte order), in upper- or lower-case digits. A text split across reports
// shows only pieces in each dump: the dumps are searched for every piece of
// `piece` characters, the plain text for the whole.

#include "testsupport/log_capture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace krvtest {

// The hex dump forms of `secret`.
inline std::vector<std::string> secretDumps(const std::string& secret)
{
    auto hex = [](unsigned char byte, bool upper) {
        char text[4];
        std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", byte);
        return std::string(text);
    };
    std::vector<std::string> forms;
    for (bool upper : {true, false}) {
        std::string ascii, wide;
        for (unsigned char c : secret) {
            ascii += (ascii.empty() ? "" : " ") + hex(c, upper);
            wide += (wide.empty() ? "" : " " + hex(0, upper) + " ") + hex(c, upper);
        }
        forms.insert(forms.end(), {ascii, wide});
    }
    return forms;
}

inline std::vector<std::string> linesCarrying(const LogCapture& log, const std::string& secret, size_t piece)
{
    std::vector<std::string> forms{secret};
    piece = std::min(std::max<size_t>(piece, 1), secret.size());
    for (size_t start = 0; start + piece <= secret.size(); ++start) {
        const std::vector<std::string> more = secretDumps(secret.substr(start, piece));
        forms.insert(forms.end(), more.begin(), more.end());
    }
    std::vector<std::string> found;
    for (const std::string& text : log.texts())
        for (const std::string& form : forms)
            if (text.find(form) != std::string::npos) {
                found.push_back(text);
                break;
            }
    return found;
}

} // namespace krvtest
