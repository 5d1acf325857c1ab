// libFlashManager.so: the whole of krv_flashmanager, with only the C exports
// (exports.map) leaving the library.

#include <boost/dll/alias.hpp>

#include "flashmanager/manager/flash_manager.h"

// The creation function, exported as boost.dll's alias: a data symbol in the
// "boostdll" section holding the function's address.
BOOST_DLL_ALIAS(flashmanager::FlashManager_create, FlashManager_create)
