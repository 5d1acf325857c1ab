// A library in the place of libFlashManager.so that loads but lacks the
// FlashManager_create export.

extern "C" __attribute__((visibility("default"))) int FlashManager_other() { return 0; }
