#include "game/pathrecorder.h"

#include "tlib/base/tregistry.h"

void PathRecorder::resetPlayback()
{
    mPosition = 0.0f;
    if (mRegistry)
        mRegistry->setFloat("game.path.pos", 0.0f);
}

void PathRecorder::publish()
{
    if (mRegistry)
        mRegistry->setFloat("game.path.pos", mPosition);
}
