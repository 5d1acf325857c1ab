// libQxAudioHid32.so is assembled from the qxaudiohid_core archive; its
// exports are declared in include/QxAudioHid.h.
