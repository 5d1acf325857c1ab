// libFlashManager.so: the whole of krv_flashmanager, with only the C exports
// (exports.map) leaving the library.
