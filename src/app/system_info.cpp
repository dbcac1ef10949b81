/*
 * Gathers a description of the machine and renders it as readable text or JSON. SystemInfo::query
 * drives the collection: the readers pull "key: value" or "KEY=value" lines out of the system's
 * text files through keyOf and fieldOf, and store what they find in the object they are given. The
 * graphics, memory speed and input device fields are not touched by query, so they show real
 * values only if something else sets them. toText and toJson just format the current fields, so
 * query has to run first. The locale and adapter name helpers work on their arguments alone.
 */
#include "app/system_info.h"

#include "os/os_system.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"

namespace {

// The whole of a small system file (the kernel's /proc files report no size); empty when it
// cannot be read.
TString readSystemFile(const char* path)
{
    TFileInputStream in;
    if (!in.open(path))
        return TString();
    TString text;
    char chunk[4096];
    // With no size to rely on, the file is read byte by byte until its end. The guard caps the
    // result at 1024 chunks of 4096 bytes, 4 MiB, and also ends the loop if reads keep failing
    // without the end being reported.
    for (int guard = 0; guard < 1024 && !in.atEnd(); guard++) {
        uint64_t got = 0;
        while (got < sizeof chunk && !in.atEnd() && in.read(chunk + got, 1))
            got++;
        text.append(chunk, int32_t(got));
    }
    return text;
}

// The value of "key<blanks>: value" or "KEY=value" lines.
TString fieldOf(const TString& line, char separator)
{
    // Splits at the first separator, so later ones stay part of the value.
    const int at = line.findChar(separator);
    if (at < 0)
        return TString();
    TString value = line.mid(at + 1);
    value.trim();
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.length() >= 2 && value.c_str()[0] == '"' && value.endsWith("\""))
        value = value.substring(1, value.length() - 1);
    return value;
}

// A line without the separator, such as the blank one between two processors, yields an empty key,
// which matches none of the names the readers look for.
TString keyOf(const TString& line, char separator)
{
    const int at = line.findChar(separator);
    TString key = at < 0 ? TString() : line.substring(0, at);
    key.trim();
    return key;
}

void readOperatingSystem(SystemInfo& info)
{
    TString pretty;
    for (const TString& line : readSystemFile("/etc/os-release").split("\n"))
        if (keyOf(line, '=') == "PRETTY_NAME")
            pretty = fieldOf(line, '=');
    OsKernelInfo kernel;
    if (osKernelInfo(&kernel)) {
        // The kernel's name, release and machine follow the distribution's name after a comma, or
        // stand alone when there is none.
        TString system = TString(kernel.name) + " " + kernel.release + " " + kernel.machine;
        pretty = pretty.isEmpty() ? system : pretty + ", " + system;
    }
    info.operatingSystem = pretty;
}

// The file repeats its block for each logical processor, so the isEmpty checks keep the first
// block's values. The name is checked on info itself: a name already there survives another query.
bool readProcessor(SystemInfo& info)
{
    const TString text = readSystemFile("/proc/cpuinfo");
    if (text.isEmpty())
        return false;
    TString vendor, family, model, stepping;
    int logical = 0, coresPerPackage = 0;
    float mhz = 0.0f;
    TArray<TString> packages;
    for (const TString& line : text.split("\n")) {
        const TString key = keyOf(line, ':');
        const TString value = fieldOf(line, ':');
        if (key == "processor")
            logical++;
        else if (key == "model name" && info.processorName.isEmpty())
            info.processorName = value;
        else if (key == "vendor_id" && vendor.isEmpty())
            vendor = value;
        else if (key == "cpu family" && family.isEmpty())
            family = value;
        else if (key == "model" && model.isEmpty())
            model = value;
        else if (key == "stepping" && stepping.isEmpty())
            stepping = value;
        else if (key == "cpu cores" && coresPerPackage == 0)
            coresPerPackage = value.toInt();
        else if (key == "cpu MHz" && value.toFloat() > mhz)
            mhz = value.toFloat();
        else if (key == "physical id" && !packages.contains(value))
            packages.push(value);
    }
    info.logicalProcessorCount = logical;
    // "cpu cores" counts one package: 8 cores with two distinct physical ids give 16. Without ids
    // one package is assumed, and without "cpu cores" the logical count stands in.
    info.coreCount = coresPerPackage > 0 ? coresPerPackage * (packages.count() > 0 ? packages.count() : 1) : logical;
    if (!vendor.isEmpty())
        info.processorId = vendor + " family " + family + " model " + model + " stepping " + stepping;
    // The rated maximum where the kernel reports one (kHz), else the fastest core right now.
    const int maxKhz = readSystemFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq").toInt();
    // 3600000 kHz becomes 3600 MHz; the fallback rounds, so 2899.6 becomes 2900.
    info.processorClockMhz = maxKhz > 0 ? maxKhz / 1000 : int32_t(mhz + 0.5f);
    return logical > 0;
}

bool readMemory(SystemInfo& info)
{
    const TString text = readSystemFile("/proc/meminfo");
    bool found = false;
    for (const TString& line : text.split("\n")) {
        const TString key = keyOf(line, ':');
        // Values are in kB.
        const int64_t kib = fieldOf(line, ':').word(0).toInt64();
        if (key == "MemTotal") {
            // The shift divides by 1024: 16384000 kB gives 16000 MB.
            info.physicalMemoryMb = int32_t(kib >> 10);
            found = true;
        } else if (key == "SwapTotal") {
            info.swapSpaceMb = int32_t(kib / 1024);
        }
    }
    // Only MemTotal decides success; a missing SwapTotal is no failure.
    return found;
}

}  // namespace

// Cuts the encoding and modifier, then swaps underscores for hyphens: "de_DE.UTF-8" becomes
// "de-DE". A null name gives an empty tag.
TString localeTagFromPosix(const char* name)
{
    TString tag(name ? name : "");
    const int cut = tag.findAnyOf(".@");
    if (cut >= 0)
        tag = tag.substring(0, cut);
    return tag.replaceAll("_", "-");
}

bool SystemInfo::query()
{
    deviceKind = "pc";
    locale = localeTagFromPosix(osUserLocale());
    readOperatingSystem(*this);
    // Both results are stored before they are combined, because calling readMemory inside the &&
    // would skip it whenever the processor could not be read.
    const bool processor = readProcessor(*this);
    const bool memory = readMemory(*this);
    return processor && memory;
}

// Empty texts and numbers of zero or below are left out, so an unknown value produces no line.
TString SystemInfo::toText() const
{
    TString text;
    const auto line = [&text](const char* name, const TString& value) {
        if (!value.isEmpty())
            text += TString(name) + ": " + value + "\n";
    };
    const auto number = [&text](const char* name, int32_t value, const char* unit) {
        if (value > 0)
            text += TString::format("%s: %d%s\n", name, value, unit);
    };
    line("Operating system", operatingSystem);
    line("Locale", locale);
    line("Processor", processorName);
    line("Processor id", processorId);
    number("Cores", coreCount, "");
    number("Logical processors", logicalProcessorCount, "");
    number("Processor clock", processorClockMhz, " MHz");
    line("Graphics adapter", adapterName);
    line("Graphics description", adapterDescription);
    line("Graphics vendor", adapterVendor);
    line("Graphics driver", adapterDriverVersion);
    number("Video memory", videoMemoryMb, " Mb");
    number("Maximum refresh rate", maxRefreshRate, " Hz");
    number("Physical memory", physicalMemoryMb, " Mb");
    number("Memory speed", memorySpeed, "");
    number("Swap space", swapSpaceMb, " Mb");
    line("Input devices", inputDevices);
    return text;
}

// Unlike toText, this writes unknown values too, as empty strings or zeros. Each nested reference
// is finished with before the next key is added to obj, so none has to outlive a later insertion.
void SystemInfo::toJson(TJson::Element& obj) const
{
    obj["device"] = TJson::Element(deviceKind);
    obj["osVersion"] = TJson::Element(operatingSystem);
    obj["osLocale"] = TJson::Element(locale);
    TJson::Element& cpu = obj["cpu"];
    cpu["name"] = TJson::Element(processorName);
    cpu["detailedName"] = TJson::Element(processorId);
    cpu["coreCount"] = TJson::Element(coreCount);
    cpu["logicalCoreCount"] = TJson::Element(logicalProcessorCount);
    cpu["frequency"] = TJson::Element(processorClockMhz);
    TJson::Element& gpu = obj["gpu"];
    gpu["name"] = TJson::Element(adapterName);
    gpu["detailedName"] = TJson::Element(adapterDescription);
    gpu["vendor"] = TJson::Element(adapterVendor);
    gpu["driverVersion"] = TJson::Element(adapterDriverVersion);
    TJson::Element& ram = obj["ram"];
    ram["physicalRam"] = TJson::Element(physicalMemoryMb);
    ram["physicalRamFrequency"] = TJson::Element(memorySpeed);
    ram["swapRam"] = TJson::Element(swapSpaceMb);
    ram["vRam"] = TJson::Element(videoMemoryMb);
    obj["desktop"]["maxRefreshRate"] = TJson::Element(maxRefreshRate);
    obj["input"] = TJson::Element(inputDevices);
}

bool isSoftwareAdapter(const TString& adapterName)
{
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                            "swiftshader", "lavapipe", "microsoft basic render"};
    // A substring is enough, since adapter names often carry extra details: "llvmpipe (LLVM, 256
    // bits)" matches.
    for (const char* name : kSoftware)
        if (adapterName.contains(name, false))
            return true;
    return false;
}
