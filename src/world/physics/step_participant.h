// StepParticipant: a solver body that is not a scene body (the player) taking part in the
// physics step. The world may not reach up to the game, so the game object hands one to the
// physics world (Physics::participant); the step calls collide after the scene's bodies and
// contacts are in the solver and postSolve after the solve and the bodies' write-back. Called
// on the step's thread between the step's job phases.
#pragma once

class TSolver;

class StepParticipant {
public:
    virtual ~StepParticipant() = default;
    // Adds the participant's body and rows; queries of the scene are allowed here.
    virtual void collide(TSolver& solver, float dt) = 0;
    // Reads the participant's solved body back.
    virtual void postSolve(TSolver& solver) = 0;
};
