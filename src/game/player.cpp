#include "game/player.h"

#include "game/input/gameinput.h"

void Player::respawn(const TTransform& spawn)
{
    health = kSpawnHealth;
    eye = spawn;
    grabbedBody = nullptr;
    grabbing = false;
    zoom = 0.0f;
    zoomWanted = false;
    respawns++;
}

void Player::handleInput(float dt, const GameInput& input)
{
    (void)dt;
    (void)input;
}

void Player::updateFrame(float dt)
{
    const float target = zoomWanted ? 1.0f : 0.0f;
    if (zoom < target)
        zoom = zoom + dt > target ? target : zoom + dt;
    else if (zoom > target)
        zoom = zoom - dt < target ? target : zoom - dt;
}
