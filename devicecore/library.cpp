// libKRVDeviceCore.so is assembled from the krv_devicecore archive; its exports
// are declared in include/krvdevicecore/.
