#pragma once

#include "krvdevicecore/export.h"

#include <stdexcept>

// The library's own exception: a DMResult code and a text.
class KRV_API DevMgrExc : public std::runtime_error {
public:
    DevMgrExc(int code, const char* text) : std::runtime_error(text ? text : ""), code(code) {}
    ~DevMgrExc() override;

    int code;
};
