// The run's start-up telemetry: the machine the game runs on and the content packs present.
#include "app/game.h"
#include "app/system_info.h"
#include "platform/mods/mod_manager.h"
#include "platform/telemetry/telemetry_events.h"
#include "tlib/base/tjson.h"

TJson::Element hardwareInfoPayload(const SystemInfo& info)
{
    TJson::Element payload;
    TJson::Element& context = payload["eventContext"];
    context["device"] = TJson::Element(info.deviceKind.isEmpty() ? TString("pc") : info.deviceKind);
    TJson::Element& devices = context["inputDevice"];
    devices.setType(TJson::TypeArray);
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

void Game::sendStartupTelemetry()
{
    TelemetryEvents::send("HardwareInfoEvent", hardwareInfoPayload(mSystemInfo));
    TArray<TString> ids;
    for (const auto& entry : mModManager->getMods())
        ids.push(entry.first);
    TelemetryEvents::sendContentPackEvent(ids);
}
