/*
 * Writes and reads a Location's record: the base entity's part comes first, then the transform,
 * and load must keep that order.
 */
#include "world/entity/location.h"

#include "tlib/base/tbinary.h"

void Location::save(BinWriter& writer)
{
    Entity::save(writer);
    writer.writeTransform(transform);
}

bool Location::load(BinReader& reader)
{
    if (!Entity::load(reader))
        return false;
    reader.readTransform(transform);
    return !reader.hasError();
}
