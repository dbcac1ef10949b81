// The editor entity types: one class per level XML element, each declaring its properties (in
// the order the properties panel lists them and the pre-processing pass writes them) and the
// few members it keeps beside them. Created by createEntityOfType or Editor::createEntity;
// owned by the editor's tree like every entity (entity.h).
//
// Scene settings and structure: Scene, Environment, PostProcessing, Group, Comment, Instance,
// SpawnPoint, Location, Boundary, Script, Trigger, Water. Objects: Body, the shapes (Compound,
// Vox, VoxBox, Voxprism, VoxScript, all on Shape), Joint, Rope, Light, Vehicle, Wheel, Screen.
#pragma once

#include <cstdint>

#include "editor/entities/entity.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tvec.h"
#include "world/vox/palette.h"

namespace EditorEntities {

// ---- Scene settings and structure -----------------------------------------------------------------

class Scene : public Entity {
public:
    Scene();
};

class Environment : public Entity {
public:
    Environment();
};

class PostProcessing : public Entity {
public:
    PostProcessing();
};

class Group : public Entity {
public:
    Group();
};

class Comment : public Entity {
public:
    Comment();
};

class Instance : public Entity {
public:
    Instance();
};

class SpawnPoint : public Entity {
public:
    SpawnPoint();
};

class Location : public Entity {
public:
    Location();
};

class Boundary : public Entity {
public:
    // The outline in the entity's (x, z) plane; a 200 by 200 square until the file gives one.
    TInlineArray<TVec2, 16> polygon;

    Boundary();
    TArray<TVec2>* getPolygon() override { return &polygon; }
};

class Script : public Entity {
public:
    // What the script declares (filled by its update) and the values set in the file or panel.
    TArray<ScriptParam> params;
    THashMap<TString, TString> paramValues;

    Script();
    TArray<ScriptParam>* getScriptParams() override { return &params; }
};

class Trigger : public Entity {
public:
    TInlineArray<TVec2, 16> polygon;

    Trigger();
    // The polygon only while the effective "type" is "polygon".
    TArray<TVec2>* getPolygon() override;
};

class Water : public Entity {
public:
    TInlineArray<TVec2, 16> polygon;

    Water();
    // The polygon only while the effective "type" is "polygon".
    TArray<TVec2>* getPolygon() override;
};

// ---- Objects ------------------------------------------------------------------------------------

class Body : public Entity {
public:
    Body();
};

// The common part of the voxel shape types; never created on its own.
class Shape : public Entity {
public:
    bool isShape() const override { return true; }

protected:
    explicit Shape(int32_t type);
};

class Compound : public Shape {
public:
    // The viewport's tile count, -1 until counted; every update forgets it.
    int32_t tileCount = -1;

    Compound();
    void update() override;
};

class Vox : public Shape {
public:
    // The tint and PBR values that the update derives from "color" and "pbr".
    Material material;

    Vox();
};

class VoxBox : public Shape {
public:
    VoxBox();
};

class Voxprism : public Shape {
public:
    // The outline to extrude; a 2 by 2 square until the file gives one.
    TInlineArray<TVec2, 16> polygon;

    Voxprism();
    TArray<TVec2>* getPolygon() override { return &polygon; }
};

class VoxScript : public Shape {
public:
    TArray<ScriptParam> params;
    // The parameter values set in the file or panel, by name.
    THashMap<TString, TString> paramValues;

    VoxScript();
    TArray<ScriptParam>* getScriptParams() override { return &params; }
    // The value set for the parameter, "" when none.
    TString getParamValue(const TString& name) const;
};

class Joint : public Entity {
public:
    Joint();
};

class Rope : public Entity {
public:
    Rope();
};

class Light : public Entity {
public:
    Light();
};

class Vehicle : public Entity {
public:
    Vehicle();
};

class Wheel : public Entity {
public:
    Wheel();
};

class Screen : public Entity {
public:
    Screen();
};

} // namespace EditorEntities
