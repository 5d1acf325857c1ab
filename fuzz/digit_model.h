#pragma once

// Digit values as the fuzz models read numbers, written here once for every
// model (never the product's own conversions, which the models judge).

namespace digitmodel {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A digit of any base up to 36 (letters of either case from 10), 99 for a
// character that is no digit: a caller compares it with its base.
inline int anyBaseDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

} // namespace digitmodel
