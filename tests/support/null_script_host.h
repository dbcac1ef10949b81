// A script host that runs nothing: it loads, reports itself loaded and ignores every call. Tests
// derive from it and override only the calls they watch.
#pragma once

#include "world/entity/script.h"

class NullScriptHost : public ScriptEntityHost {
public:
    bool load(const TString&) override { return true; }
    void init(Script&) override {}
    void attach(Script&) override {}
    void tick(float, const GameInput&) override {}
    void update(float) override {}
    void handleCommand(const TString&) override {}
    void setActive(bool) override {}
    bool isLoaded() const override { return true; }
    void setParam(const TString&, const TString&) override {}
    void listParams(TArray<TString>&, TArray<TString>&) const override {}
    void addEntity(int32_t) override {}
    void saveState(BinWriter&) override {}
    void loadState(BinReader&) override {}
};
