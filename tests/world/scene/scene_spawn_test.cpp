// Spawning through the editor's pre-processing pass with a room: the pass counts every element
// that becomes an entity of its tree against the room and stops reading at the first past it.
// One spawn of a million empty groups made nothing in the scene, yet cost the pass and the
// loader some 25 seconds.
#include <gtest/gtest.h>

#include <string>

#include "../../support/scratch_folder.h"
#include "level_test_support.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tresource.h"

namespace {

class SceneSpawnTest : public LevelFixture {
protected:
    SceneSpawnTest()
    {
        editor = std::make_unique<Editor>();
        scene.setLevelPreprocessor(editor.get());
        scene.worldBody = new Body(nullptr);
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        ScratchFolder::writeFile(folder / "pair.xml", "<prefab><group><location/><location/></group></prefab>");
    }
    ~SceneSpawnTest() override { ResourceManager::get().setLevelFolder(TString()); }

    Scene::SpawnResult spawn(const std::string& xml, int32_t room, TArray<Entity*>& created)
    {
        SceneSpawnRoom bound;
        bound.entities = room;
        return scene.spawn(xml.data(), int64_t(xml.size()), TTransform(), true, false, created, bound);
    }

    ScratchFolder folder;
};

// Content of random pieces against random rooms: refused whole, nothing made and no handle taken,
// exactly when its elements that become entities of the pass (groups and instances too, and what
// an instance's prefab holds) pass the room; made otherwise.
TEST_F(SceneSpawnTest, ContentIsRefusedWhenItsElementsPassTheRoom)
{
    struct Piece {
        const char* xml;
        int32_t passEntities;  // of the pass's tree
        int32_t made;          // in the scene
    };
    const Piece pieces[] = {
        {"<group/>", 1, 0},
        {"<group><group/></group>", 2, 0},
        {"<location/>", 1, 1},
        {"<body><voxbox size='1 1 1'/></body>", 2, 2},
        {"<instance file='LEVEL/pair.xml'/>", 4, 2},  // the instance, the prefab's group, two locations
        {"<parameters a='1'/>", 0, 0},
    };
    randomSeed(85);
    for (int round = 0; round < 60; round++) {
        std::string xml = "<group>";
        int32_t passEntities = 1, made = 0;
        const int count = randomInt(0, 41);
        for (int i = 0; i < count; i++) {
            const Piece& p = pieces[randomInt(0, int(sizeof(pieces) / sizeof(pieces[0])))];
            xml += p.xml;
            passEntities += p.passEntities;
            made += p.made;
        }
        xml += "</group>";
        const int32_t room = randomInt(0, 51);
        const int32_t slots = scene.entityTable().count();
        TArray<Entity*> created;
        const Scene::SpawnResult result = spawn(xml, room, created);
        if (passEntities > room) {
            EXPECT_EQ(result, Scene::SpawnResult::TooMany) << xml << " in " << room;
            EXPECT_TRUE(created.isEmpty());
            EXPECT_EQ(scene.entityTable().count(), slots) << xml << " in " << room;
        } else {
            EXPECT_EQ(result, Scene::SpawnResult::Made) << xml << " in " << room;
            EXPECT_EQ(created.count(), made) << xml << " in " << room;
        }
    }
}

// Past the room the pass reads no further: a missing prefab named after the bound is never
// looked for, however much content lies before it.
TEST_F(SceneSpawnTest, ThePassStopsAtTheFirstElementPastTheRoom)
{
    std::string bomb = "<group>";
    for (int i = 0; i < 20000; i++)
        bomb += "<group/>";
    bomb += "<instance file='LEVEL/missing.xml'/></group>";
    TArray<Entity*> created;
    EXPECT_EQ(spawn(bomb, 500, created), Scene::SpawnResult::TooMany);
    EXPECT_FALSE(log.contains("missing.xml"));
    EXPECT_EQ(scene.entitiesMade(), 1u);  // the world body
    // Without the bound the same content reaches the prefab.
    EXPECT_EQ(spawn(bomb, -1, created), Scene::SpawnResult::Made);
    EXPECT_TRUE(log.contains("missing.xml"));
}

// Prefabs that spawned content instances are read within the same call: together they may hold
// no more than a spawn's own text, however many instances name them.
TEST_F(SceneSpawnTest, ASpawnReadsBoundedPrefabs)
{
    ScratchFolder::writeFile(folder / "wide.xml", "<prefab><group><location/></group></prefab>" +
                                                      std::string(size_t(Editor::kMaxSpawnPrefabBytes / 4), ' '));
    std::string xml = "<group>";
    for (int i = 0; i < 5; i++)
        xml += "<instance file='LEVEL/wide.xml'/>";
    xml += "</group>";
    TArray<Entity*> created;
    EXPECT_EQ(spawn(xml, 100, created), Scene::SpawnResult::Made);
    EXPECT_EQ(created.count(), 3);
    EXPECT_TRUE(log.contains("Spawned content reads more than 8 MB of prefabs"));
}

}  // namespace
