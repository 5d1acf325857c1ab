/*
 * Defines the wp_serializable destructor out of line, with default behaviour.
 */
#include "krvdevicecore/wirepath/wp_serializable.h"

wp_serializable::~wp_serializable() = default;
