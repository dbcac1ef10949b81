// The run's start-up telemetry: the machine the game runs on and the content packs present.
#include "app/game.h"

#include <cmath>

#include "app/system_info.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "platform/telemetry/telemetry_sampling.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tregistry.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

// Each nested reference (context, devices, cpu, gpu, ram) is filled completely before its parent
// object gains another key, so the code does not rely on older references surviving an insertion.
// Keep that order when adding fields. Only the device kind and the adapter vendor get a fallback;
// other empty strings are sent as they are.
TJson::Element hardwareInfoPayload(const SystemInfo& info)
{
    TJson::Element payload;
    TJson::Element& context = payload["eventContext"];
    context["device"] = TJson::Element(info.deviceKind.isEmpty() ? TString("pc") : info.deviceKind);
    TJson::Element& devices = context["inputDevice"];
    // Typed before the loop so that the field is an array even when no device name is pushed.
    devices.setType(TJson::TypeArray);
    // The names arrive as one comma-separated text. "Keyboard, Mouse, " yields "Keyboard" and
    // "Mouse": blanks are trimmed from the loop's own copy, and a piece that is then empty is
    // dropped.
    for (TString name : info.inputDevices.split(",")) {
        name.trim();
        if (!name.isEmpty())
            devices.push(TJson::Element(name));
    }
    context["osVersion"] = TJson::Element(info.operatingSystem);
    context["osLocale"] = TJson::Element(info.locale);
    context["exeConfig"] = TJson::Element("Retail");
    context["exeVersion"] = TJson::Element("1.5.4 {000000} 1");
    TJson::Element& cpu = payload["cpu"];
    cpu["name"] = TJson::Element(info.processorName);
    cpu["detailedName"] = TJson::Element(info.processorId);
    cpu["coreCount"] = TJson::Element(int(info.coreCount));
    cpu["logicalCoreCount"] = TJson::Element(int(info.logicalProcessorCount));
    cpu["frequency"] = TJson::Element(int(info.processorClockMhz));
    TJson::Element& gpu = payload["gpu"];
    gpu["name"] = TJson::Element(info.adapterName);
    gpu["detailedName"] = TJson::Element(info.adapterDescription);
    gpu["vendor"] = TJson::Element(info.adapterVendor.isEmpty() ? TString("Unknown") : info.adapterVendor);
    gpu["driverVersion"] = TJson::Element(info.adapterDriverVersion);
    TJson::Element& ram = payload["ram"];
    ram["physicalRam"] = TJson::Element(int(info.physicalMemoryMb));
    ram["physicalRamFrequency"] = TJson::Element(int(info.memorySpeed));
    ram["swapRam"] = TJson::Element(int(info.swapSpaceMb));
    ram["vRam"] = TJson::Element(int(info.videoMemoryMb));
    payload["desktop"]["maxRefreshRate"] = TJson::Element(int(info.maxRefreshRate));
    return payload;
}

// Needs mModManager to be set, whereas a missing scene is tolerated and counts as 0 broken voxels.
// The period figures are reset first, from the scene's current count, and the two events follow.
void Game::sendStartupTelemetry()
{
    TelemetrySampling::resetPeriodTelemetry(mScene ? mScene->brokenVoxels : 0);
    TelemetryEvents::send("HardwareInfoEvent", hardwareInfoPayload(mSystemInfo));
    // Takes the key of each entry in the manager's list with no filter, so inactive packs are
    // reported too; periodContext, by contrast, asks for the active global mods.
    TArray<TString> ids;
    for (const auto& entry : mModManager->getMods())
        ids.push(entry.first);
    TelemetryEvents::sendContentPackEvent(ids);
}

// The frame is counted even without a player, but height and speed are sampled only when there is
// one. Speed is the length of the velocity over all three axes: (3, 0, 4) gives 5, and falling
// counts as much as running.
void Game::sampleTelemetryFrame()
{
    TelemetrySampling::addFrame();
    if (mPlayer) {
        const TVec3& v = mPlayer->mVelocity;
        TelemetrySampling::sampleStats(*mRegistry, mPlayer->mTransform.pos.y, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    }
}

namespace {

// Shared by the frame step and the period event so that both describe the game by the same rules.
// Either pointer may be null: no scene gives 0 broken voxels, and no manager leaves the mod list
// as constructed.
TelemetryFrameContext periodContext(bool inPlay, const Scene* scene, const ModManager* mods)
{
    TelemetryFrameContext context;
    context.inPlay = inPlay;
    // Only in play: while a level loads the scene belongs to the loading thread, which resets it.
    context.brokenVoxels = inPlay && scene ? scene->brokenVoxels : 0;
    if (mods)
        context.activeMods = mods->getActiveGlobalMods();
    return context;
}

} // namespace

// The sampling step runs in every state and learns from the context whether a level is in play;
// usage time is added only in play, so menus and loading do not count towards a tool or vehicle.
void Game::telemetryFrameStep()
{
    const TelemetryFrameContext context = periodContext(mState == GAME_STATE_PLAY, mScene, mModManager);
    TelemetrySampling::frameStep(*mRegistry, context);
    if (!context.inPlay)
        return;
    const TString vehicleKind = telemetryVehicleKind(mScene ? mScene->drivenVehicle : nullptr);
    const TString tool = mRegistry->getString("game.player.tool");
    // A tool is custom when its id equals that of one of the player's script tools. Without a
    // player it stays false.
    bool custom = false;
    if (mPlayer)
        for (const ScriptTool& t : mPlayer->mScriptTools)
            custom = custom || t.id == tool;
    TelemetryEvents::addUsageTime(vehicleKind, tool, custom, mLastFrameSeconds);
}

// Null, meaning no vehicle is driven, gives an empty kind. Everything that is not a boat is
// reported as "truck", whatever its real type.
const char* Game::telemetryVehicleKind(const Vehicle* driven)
{
    if (!driven)
        return "";
    return driven->isBoat() ? "boat" : "truck";
}

// Builds a fresh context at the moment of sending instead of reusing the one from the last frame
// step, so the state and broken voxel count are current.
void Game::sendPeriodTelemetry()
{
    TelemetrySampling::sendPeriodTelemetryEvent(*mRegistry, periodContext(mState == GAME_STATE_PLAY, mScene, mModManager));
}
