#pragma once

// The log lines that carry a secret text (a dialled number, a password) in a
// form a reader could recover: as it stands, or as a hex dump of its bytes in
// ASCII or in UTF-16 (either byte order), in upper- or lower-case digits.

#include "testsupport/log_capture.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace krvtest {

inline std::vector<std::string> secretForms(const std::string& secret)
{
    auto hex = [](unsigned char byte, bool upper) {
        char text[4];
        std::snprintf(text, sizeof text, upper ? "%02X" : "%02x", byte);
        return std::string(text);
    };
    std::vector<std::string> forms{secret};
    for (bool upper : {true, false}) {
        std::string ascii, little, big;
        for (unsigned char c : secret) {
            const std::string digit = hex(c, upper);
            const std::string zero = hex(0, upper);
            ascii += (ascii.empty() ? "" : " ") + digit;
            little += (little.empty() ? "" : " ") + digit + " " + zero;
            big += (big.empty() ? "" : " ") + zero + " " + digit;
        }
        forms.insert(forms.end(), {ascii, little, big});
    }
    return forms;
}

inline std::vector<std::string> linesCarrying(const LogCapture& log, const std::string& secret)
{
    std::vector<std::string> found;
    const std::vector<std::string> forms = secretForms(secret);
    for (const std::string& text : log.texts())
        for (const std::string& form : forms)
            if (text.find(form) != std::string::npos) {
                found.push_back(text);
                break;
            }
    return found;
}

} // namespace krvtest
