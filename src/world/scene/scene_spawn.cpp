// Spawning level content into the running scene (Scene::spawn): the same road as a level load -
// the pre-processing pass, then the level loader - for XML that a script or the game hands in
// during play, placed at a transform, followed by the work a load does once its entities exist,
// restricted to what the spawn made.
#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/level_loader.h"
#include "world/scene/level_preprocessor.h"
#include "world/scene/scene.h"

void Scene::spawn(const char* xml, int64_t byteCount, const TTransform& at, bool keepStatic, bool joinExisting,
                  TArray<Entity*>& created)
{
    created.clear();
    if (!xml || byteCount <= 0)
        return;
    TMemoryStream raw;
    raw.writeBytes(xml, uint32_t(byteCount));
    raw.setReadPos(0);
    TMemoryStream processed;
    if (m_levelPreprocessor) {
        if (!m_levelPreprocessor->processLevel(raw, int64_t(raw.getSize()), TString(), processed, true))
            return;
    } else {
        processed.copyFrom(raw, raw.getSize());
    }
    processed.setReadPos(0);

    LevelLoader loader;
    loader.spawnMode = true;
    loader.attachToWorldBody = keepStatic;
    if (!loader.parse(this, processed, int64_t(processed.getSize()), at))
        return;
    for (Entity* e : loader.created())
        created.push(e);

    // What a load does once the entities exist, for the new shapes and bodies only.
    TArray<Shape*> shapes;
    for (Entity* e : created)
        if (e->kind == EntityKind::Shape)
            if (Shape* shape = dynamic_cast<Shape*>(e); shape && shape->grid) {
                TVec3 offset;
                if (shape->grid->trimToContent(offset))
                    shape->translateLocal(offset);
                shape->grid->findDisconnectedPieces();
                shape->grid->rebuildCaches();
                const TTransform world = shape->getWorldTransform();
                shape->textureOffset = TQuat::rotateInverse(world.rot, world.pos);
                shape->grid->createTexture(true);
                shape->updateWorldBounds(false, true);
                addDirtyRegion(shape->worldBounds);
                shapes.push(shape);
            }
    for (Entity* e : created)
        if (e->kind == EntityKind::Body)
            if (Body* body = dynamic_cast<Body*>(e)) {
                if (!keepStatic)
                    body->dynamic = true;
                body->updateMass();
                if (body->dynamic)
                    body->wake();
            }
    if (keepStatic)
        if (Body* world = dynamic_cast<Body*>(worldBody))
            world->updateMass();
    loader.finish(joinExisting ? nullptr : &shapes);
    for (Entity* e : created)
        if (e->kind == EntityKind::Script)
            if (Script* script = dynamic_cast<Script*>(e)) {
                script->loadScript();
                script->init();
            }
}
