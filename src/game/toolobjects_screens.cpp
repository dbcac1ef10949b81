// Screens whose shape broke: a shot-out monitor goes dark with a spark. One screen a frame, so
// that a volley through a wall of monitors crackles one after another rather than all at once.
#include "audio/soundmanager.h"
#include "game/toolobjects.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"

bool ToolObjectSystem::updateBrokenScreens(Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Screen)) {
        Screen& screen = *static_cast<Screen*>(e);
        const Shape* shape = screen.getParentShape();
        if (!shape || !shape->broken || scene.deleteQueue().contains(e))
            continue;
        if (ScreenUiHost* ui = screen.ui())
            ui->stopUiSounds();
        if (mSound)
            mSound->lightSpark.playAt(screen.getWorldTransform().pos, 1.0f, 1.0f, true);
        // Its lights and the rest of its subtree go with it at the frame's end.
        scene.deleteAtFrameEnd(e);
        return true;
    }
    return false;
}
