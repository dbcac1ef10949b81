// The shared structs of the built-in effect scripts: "fire", "smoke" and "trail". A script holds
// an instance as shared userdata (TSharedUserdata.create), sets its fields by name, and hands
// it to the effect natives, which update the struct directly. The types are registered with the
// userdata registry while the process constructs its globals.
#pragma once

#include "tlib/base/tvec.h"
#include "tlib/script/tlua_userdata.h"

struct UFireUserdata {
    float age;
    float size;
    float life;
    static TLuaUserdataFieldRange fields();
};

struct USmokeUserdata {
    float age;
    float size;
    float life;
    float next;
    float vel;
    float gravity;
    float amount;
    static TLuaUserdataFieldRange fields();
};

struct UTrailUserdata {
    TVec3 pos;
    TVec3 vel;
    float size;
    float age;
    float damp;
    float gravity;
    float life;
    float nextSpawn;
    static TLuaUserdataFieldRange fields();
};

TLuaUserdata* createFireUserdata();
TLuaUserdata* createSmokeUserdata();
TLuaUserdata* createTrailUserdata();

// Registers "fire", "smoke" and "trail" with their factories; a name that is already
// registered keeps its entry as it is. Runs at start-up; running it again changes nothing.
void registerScriptUserdataTypes();
