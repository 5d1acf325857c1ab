// A stand-in for the HID DFU library that lacks hidBootSendCommand, so the
// binding must refuse it as a whole.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int hidBootConnect(uint16_t, uint16_t, uint16_t, uint16_t) { return 0; }
__attribute__((visibility("default"))) int hidBootDisconnect() { return 0; }
__attribute__((visibility("default"))) int hidBootBackup(const char*) { return 0; }
__attribute__((visibility("default"))) int hidBootUpgrade(const char*) { return 0; }
__attribute__((visibility("default"))) int hidBootResetDevice() { return 0; }
__attribute__((visibility("default"))) int hidBootGetVersion(uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
__attribute__((visibility("default"))) uint8_t hidBootGetProgress() { return 100; }
__attribute__((visibility("default"))) int hidBootGetResult() { return 0; }
__attribute__((visibility("default"))) const char* hidBootGetLastError() { return ""; }
}
