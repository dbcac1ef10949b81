// SystemInfo: facts about the machine (operating system, locale, processor, graphics adapter,
// memory), gathered once at start-up for the log and the crash report. The query reads the
// system's own descriptions (/etc/os-release, the kernel's name, the locale, /proc/cpuinfo,
// /proc/meminfo); the game adds what its renderer knows (Game::addHardwareInfo). Any thread.
//
//   SystemInfo info;
//   info.query();                 // the machine's facts
//   gGame->addHardwareInfo(info); // the adapter and the display
//   TLog::print(LOG_INFO, info.toText());
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

namespace TJson {
struct Element;
}

struct SystemInfo {
    TString buildConfiguration;  // the caller's
    TString buildVersion;        // the caller's
    TString deviceKind;          // always "pc"
    TString operatingSystem;     // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64"
    TString locale;              // "en-GB"; empty when the session names none
    TString processorName;
    TString processorId;         // vendor, family, model and stepping
    int32_t coreCount = 0;
    int32_t logicalProcessorCount = 0;
    int32_t processorClockMhz = 0;
    TString adapterName;         // the GL renderer string
    TString adapterDescription;  // the GL vendor string
    TString adapterVendor;       // "Amd", "Intel", "Microsoft", "Nvidia" or "Unknown"
    TString adapterDriverVersion;  // the GL version string
    int32_t videoMemoryMb = 0;
    int32_t maxRefreshRate = 0;
    int32_t physicalMemoryMb = 0;
    int32_t memorySpeed = 0;     // no unprivileged source on this platform: stays 0
    int32_t swapSpaceMb = 0;
    TString inputDevices;        // "mouse, keyboard, ..." as the input back end names them

    // Fills the device kind, the locale and everything the system describes. True when the
    // processor and memory descriptions could be read; the device kind and the locale are set
    // even on false.
    bool query();
    // One "Name: value" line per known fact, for the log.
    TString toText() const;
    // The facts as members of obj (an object), for the crash report.
    void toJson(TJson::Element& obj) const;
};

// True when the adapter name is one of the software renderers a driver falls back to without a
// graphics card ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "SwiftShader", ...).
bool isSoftwareAdapter(const TString& adapterName);

// "en_GB.UTF-8@euro" -> "en-GB": the language and region of a POSIX locale name in the form
// language tags use; "" for an empty name.
TString localeTagFromPosix(const char* name);

// The "HardwareInfoEvent" telemetry payload of the facts.
TJson::Element hardwareInfoPayload(const SystemInfo& info);
