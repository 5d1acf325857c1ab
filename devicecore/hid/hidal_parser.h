#pragma once

// A parser of the KRVHID layer: the parsed report descriptor of one top-level
// collection of an open interface, shared by everyone who holds the parser.

#include "devicecore/hid/hidal_types.h"

#include <memory>

namespace platform::hid {
class PreparsedData;
}

namespace KRVHID {

struct HIDAL_Parser {
    // The collection's parsed descriptor; kept as long as any parser holds it.
    std::shared_ptr<const platform::hid::PreparsedData> preparsed;
    // The interface the parser was made for; the access layer sets it to null
    // when that interface is closed first.
    HIDAL_Device* device = nullptr;
};

} // namespace KRVHID
