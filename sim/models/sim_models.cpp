// libKrvSimModels.so: the protocol models of the simulated devices, for the
// programs that run on a scenario file (KRV_SIM_SCENARIO). The simulated
// backend of libKrvPlatform.so loads it from its own folder and calls
// krv_sim_register_models before it reads the scenario, so that a scenario
// can name "newerHeadset" and the other models below. A model the program
// registered itself keeps its own factory.

#include "sim/families/brisk_model.h"
#include "sim/families/corvo5_model.h"
#include "sim/families/olind_model.h"
#include "sim/families/ferrow_model.h"
#include "sim/families/halcyon_model.h"
#include "sim/families/host_families_model.h"
#include "sim/families/ka70_model.h"
#include "sim/families/orvel_model.h"
#include "sim/families/ravik_model.h"
#include "sim/families/vardel_model.h"
#include "sim/families/corvo_model.h"
#include "sim/headset/newer_headset.h"
#include "sim/headset/older_headset.h"
#include "sim/hidpipe/display_phone.h"
#include "sim/model_registry.h"
#include "sim/qxaudio/qxaudio_chip.h"
#include "sim/vexa/vexa_device.h"
#include "sim/wirepath/wirepath_responder.h"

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
    registerUnlessKnown("orvel", &sim::families::registerOrvelModel);
    registerUnlessKnown("ravik", &sim::families::registerRavikModel);
    registerUnlessKnown("brisk", &sim::families::registerBriskModel);
    registerUnlessKnown("halcyon", &sim::families::registerHalcyonModel);
    registerUnlessKnown("ferrow", &sim::families::registerFerrowModel);
    registerUnlessKnown("ka70", &sim::families::registerKa70Model);
    registerUnlessKnown("tamber", &sim::families::registerHostFamilyModels);
    registerUnlessKnown("vexa", &sim::vexa::registerVexaModel);
    registerUnlessKnown("corvo5", &sim::families::registerCorvo5Model);
    registerUnlessKnown("olind", &sim::families::registerOlindModel);

    registerUnlessKnown("corvo", &sim::families::registerCorvoModel);
}
