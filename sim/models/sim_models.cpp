// libKrvSimModels.so: the protocol models of the simulated devices, for the
// programs that run on a scenario file (KRV_SIM_SCENARIO). The simulated
// backend of libKrvPlatform.so loads it from its own folder and calls
// krv_sim_register_models before it reads the scenario, so that a scenario
// can name "newerHeadset" and the other models below. A model the program
// registered itself keeps its own factory.

#include "sim/families/vardel_model.h"
#include "sim/headset/newer_headset.h"
#include "sim/headset/older_headset.h"
#include "sim/hidpipe/display_phone.h"
#include "sim/model_registry.h"
#include "sim/qxaudio/qxaudio_chip.h"
#include "sim/wirepath/wirepath_responder.h"
#include "sim/vexa/vexa_device.h"

namespace {

void registerUnlessKnown(const char* name, void (*registerModel)())
{
    if (!sim::hasModel(name))
        registerModel();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void krv_sim_register_models()
{
    registerUnlessKnown("newerHeadset", &sim::headset::registerNewerHeadsetModel);
    registerUnlessKnown("olderHeadset", &sim::headset::registerOlderHeadsetModel);
    registerUnlessKnown("wirepath", &sim::wirepath::registerWirepathModel);
    registerUnlessKnown("displayPhone", &sim::hidpipe::registerDisplayPhoneModel);
    registerUnlessKnown("qxaudio", &sim::qxaudio::registerQxAudioModel);
    registerUnlessKnown("vardel", &sim::families::registerVardelModel);
    registerUnlessKnown("vexa", &sim::vexa::registerVexaModel);
}
