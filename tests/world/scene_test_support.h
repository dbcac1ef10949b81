// Shared by the entity, scene and tag tests: a reset scene that entities register with, a
// plain entity of any kind, and a collector of ERROR log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlib/base/tlog.h"
#include "world/entity/entity.h"
#include "world/scene/scene.h"

// An entity of any kind without the behaviour of its class, for tree and registry tests.
class PlainEntity : public Entity {
public:
    PlainEntity(EntityKind kind, Entity* parent) : Entity(kind, parent) {}
};

// Collects the ERROR lines the log delivers while it lives (flushed on each read).
class ErrorLog : public TLogListener {
public:
    ErrorLog()
    {
        m_ownsLog = !TLog::isRunning();
        if (m_ownsLog)
            TLog::init();
        TLog::flushAll();
        minLevel = LOG_ERROR;
        TLog::addListener(this);
    }
    ~ErrorLog() override
    {
        TLog::removeListener(this);
        if (m_ownsLog)
            TLog::shutdown();
    }
    void write(const TLogEntry& entry) override { m_lines.push_back(entry.text); }

    const std::vector<std::string>& lines()
    {
        TLog::flushAll();
        return m_lines;
    }
    bool contains(const std::string& part)
    {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::vector<std::string> m_lines;
    bool m_ownsLog;
};

// A scene that is the game's scene for the life of the test, reset once so handles start at 1.
class SceneFixture : public testing::Test {
protected:
    SceneFixture() : scene(nullptr)
    {
        setGameScene(&scene);
        scene.reset();
    }
    ~SceneFixture() override
    {
        scene.reset();
        setGameScene(nullptr);
    }

    // The handles of a list, for readable comparisons.
    static std::vector<int> handles(const TArray<Entity*>& list)
    {
        std::vector<int> out;
        for (const Entity* e : list)
            out.push_back(e ? e->handle : 0);
        return out;
    }

    Scene scene;
};
