// The native functions that the script layer puts on the registration lists (core: the script
// clock and tweens, the registry reads and the pause flag; game: entity lookup, tags,
// descriptions, deletion, events, the script's own id). Their nodes sit in files of a static library that nothing else refers to, so the host
// calls linkScriptNatives when it registers: the call keeps every such file in the program.
#pragma once

#include <cstdint>

class ScriptCore;
class Entity;

void linkScriptNatives();

// One anchor per file of natives.
void linkCoreNatives();
void linkEntityNatives();
void linkEventNatives();
void linkRegistryNatives();
void linkFlowNatives();

// The scene entity of a valid handle (1 <= handle < the table's count, slot taken); null without
// a scene or for a bad handle.
Entity* scriptEntity(int32_t handle);

// Deletes an entity for a script (Delete): a body that belongs to a vehicle takes the whole
// vehicle; an entity whose subtree holds a script that is running now is deleted once the
// thread leaves its last script call.
void deleteEntityForScript(Entity* entity);
