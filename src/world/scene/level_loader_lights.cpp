// The level elements of lights, triggers and screens. A light sits under its parent entity
// (usually the lamp's shape); triggers stand alone in the world; screens sit on their shape.
// Values that would make an unusable entity (negative or huge sizes, a trigger without a
// shape, a screen whose script is missing) refuse the element with a WARNING; the level loads on.
#include <cmath>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "world/entity/light.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"
#include "world/entity/trigger.h"
#include "world/propertynames/propertynames.h"
#include "tlib/base/tresource.h"
#include "world/scene/level_loader.h"

namespace {


LightType lightTypeFromName(const TString& name)
{
    if (name == "sphere")
        return LightType::Sphere;
    if (name == "capsule")
        return LightType::Capsule;
    if (name == "cone")
        return LightType::Cone;
    if (name == "area")
        return LightType::Area;
    return LightType::None;
}

} // namespace

void LevelLoader::noteBadLight(const TString& fault, const TString& what)
{
    if (mBadLights++ == 0) {
        mFirstBadLight = what;
        mFirstBadLightFault = fault;
    }
}

Light* LevelLoader::readLight(ElementContext& c)
{
    using P = LightProperty;
    auto name = [](P p) { return lightPropertyToString(p); };
    TString typeName, sound;
    float scale = 1.0f, reach = 0.0f, size = 0.0f, angle = 90.0f, penumbra = 10.0f;
    float unshadowed = 0.0f, fogScale = 1.0f, fogIter = 1.0f, glare = 0.0f;
    float colour[3] = {1.0f, 1.0f, 1.0f};
    float size2[2] = {0.0f, 0.0f};
    bool enabled = true;
    // The light's numbers that are not finite refuse it, counted with the file's bad lights.
    struct QuietNumbers {
        bool& flag;
        explicit QuietNumbers(bool& f) : flag(f) { flag = true; }
        ~QuietNumbers() { flag = false; }
    } quiet(mQuietNumbers);
    // A number the reader refuses (NaN, infinity) refuses the whole light.
    for (P p : {P::scale, P::color, P::size, P::reach, P::angle, P::penumbra}) {
        TString text;
        float first = 0.0f;
        if (readText(name(p), text) && !readFloat(name(p), first)) {
            noteBadLight(TString::format("a %s that is not a number", name(p).c_str()),
                         TString::format("Level: a light at %.1f %.1f %.1f whose %s is not a number is left out",
                                         double(c.world.pos.x), double(c.world.pos.y), double(c.world.pos.z),
                                         name(p).c_str()));
            return nullptr;
        }
    }
    readText(name(P::type), typeName);
    readFloat(name(P::scale), scale);
    readFloats(name(P::color), colour, 3);
    const bool twoSizes = readFloats(name(P::size), size2, 2);
    readFloat(name(P::size), size);
    readFloat(name(P::reach), reach);
    readFloat(name(P::angle), angle);
    readFloat(name(P::penumbra), penumbra);
    readFloat(name(P::unshadowed), unshadowed);
    readFloat(name(P::fogscale), fogScale);
    readFloat(name(P::fogiter), fogIter);
    readText(name(P::sound), sound);
    readFloat(name(P::glare), glare);
    readBool(name(P::enabled), enabled);

    // Sizes and colours must be usable before anything is made: a negative reach or colour
    // would light the world with negative light.
    const float checks[] = {scale, colour[0], colour[1], colour[2], size, reach, size2[0], size2[1], angle, penumbra};
    for (float v : checks) {
        if (!(v >= 0.0f) || v > Light::kMaxLightSize) {
            noteBadLight("an unusable size or colour",
                         TString::format(
                             "Level: a light at %.1f %.1f %.1f with a negative or unusable size or colour (%g) is left out",
                             double(c.world.pos.x), double(c.world.pos.y), double(c.world.pos.z), double(v)));
            return nullptr;
        }
    }

    // A light of a type this game does not know is made without a volume (a script may still
    // switch it or ask where it stands); the file's count of bad lights names it.
    const LightType type = lightTypeFromName(typeName);
    if (type == LightType::None)
        noteBadLight("an unknown type",
                     TString::format("Level: light type \"%s\" at %.1f %.1f %.1f is unknown; the light has no volume",
                                     typeName.c_str(), double(c.world.pos.x), double(c.world.pos.y),
                                     double(c.world.pos.z)));

    // A light is counted to its owner (the account the load runs under) before it is made; past
    // the owner's bound it is left out, and the parse names the first and counts the rest in
    // one WARNING.
    TCostAccount* owner = TCostAccount::current();
    if (owner && !Light::admitFor(owner)) {
        if (mLightsLeftOut++ == 0)
            mFirstLightLeftOut = TString::format(
                "Level: a %s light at %.1f %.1f %.1f is left out: %s holds %d lights, at most %d",
                typeName.isEmpty() ? "sphere" : typeName.c_str(), double(c.world.pos.x), double(c.world.pos.y),
                double(c.world.pos.z), owner->owner().c_str(), Light::heldBy(owner), Light::kMaxPerOwner);
        return nullptr;
    }
    Light* light = new Light(c.parent);
    light->countedOwner = owner;
    if (!sound.isEmpty()) {
        light->soundPath = sound.word(0).replaceAll(".ogg", "");
        const TString volume = sound.word(1);
        light->soundVolume = volume.isEmpty() ? 1.0f : volume.toFloat();
    }
    light->coneCos = std::cos(angle * 0.5f * kDegreesToRadians);
    light->penumbraCos = std::cos((angle * 0.5f - penumbra * 0.5f) * kDegreesToRadians);
    light->color = TColor(std::pow(colour[0], 2.2f), std::pow(colour[1], 2.2f), std::pow(colour[2], 2.2f), 1.0f);
    light->intensity = scale;
    light->size = size;
    light->reach = reach > 0.0f ? reach : lightSizeForScale(light->color, scale);
    light->unshadowed = unshadowed;
    light->fogScale = fogScale;
    light->fogIter = fogIter;
    light->glare = glare;
    light->transform = c.world;
    if (type != LightType::None)
        light->type = int32_t(type);
    if (type == LightType::Capsule && twoSizes) {
        light->capsuleHalfLength = size2[0] * 0.5f;
        light->size = size2[1];
    } else if (type == LightType::Area) {
        light->size = 0.1f;
        if (twoSizes)
            light->areaSize = TVec2(size2[0] * 0.5f, size2[1] * 0.5f);
    }
    // A lamp is switched with its shape's glow, so that the model and its light agree.
    if (Shape* shape = light->getParentShape())
        shape->emissiveScale = enabled ? 1.0f : 0.0f;
    else
        light->enabled = enabled;
    c.created = light;
    return light;
}

Trigger* LevelLoader::readTrigger(ElementContext& c)
{
    using P = TriggerProperty;
    auto name = [](P p) { return triggerPropertyToString(p); };
    TString typeName, sound;
    readText(name(P::type), typeName);
    // A trigger without a usable shape would notice nothing: it is not made.
    float size[3] = {0.0f, 0.0f, 0.0f};
    const bool sized = readFloats(name(P::size), size, typeName == "box" ? 3 : 1);
    TArray<TVec2> outline;
    if (typeName == "polygon" && mReader.enter()) {
        for (; mReader.isValid(); mReader.next()) {
            float v[2];
            if (mReader.getName() == "vertex" && readFloats("pos", v, 2))
                outline.push(TVec2(v[0], v[1]));
        }
        mReader.leave();
    }
    const bool box = typeName == "box", sphere = typeName == "sphere", prism = typeName == "polygon";
    const bool usable = (sphere && sized && size[0] > 0.0f) ||
                        (box && sized && size[0] > 0.0f && size[1] > 0.0f && size[2] > 0.0f) ||
                        (prism && outline.count() >= 3 && (!sized || size[0] > 0.0f));
    if (!usable) {
        TLog::printf(LOG_WARNING, "Level: a trigger of type \"%s\" without a usable shape is left out", typeName.c_str());
        return nullptr;
    }
    Trigger* trigger = new Trigger(nullptr);
    trigger->transform = c.world;
    if (readText(name(P::sound), sound) && !sound.isEmpty()) {
        trigger->sound = sound.word(0);
        const TString volume = sound.word(1);
        trigger->soundVolume = volume.isEmpty() ? 1.0f : volume.toFloat();
        trigger->soundGroup = sound.find("outdoor") >= 0 ? 1 : sound.find("music") >= 0 ? 2 : 0;
    }
    readFloat(name(P::soundramp), trigger->soundRamp);
    if (sphere) {
        trigger->type = Trigger::kSphere;
        trigger->radius = size[0];
    } else if (box) {
        trigger->type = Trigger::kBox;
        trigger->halfExtents = TVec3(size[0], size[1], size[2]) * 0.5f;
        // The level gives the box standing on its position; the trigger keeps its centre.
        trigger->transform.pos += trigger->transform.rotateVector(TVec3(0.0f, trigger->halfExtents.y, 0.0f));
    } else {
        trigger->type = Trigger::kPolygon;
        if (sized)
            trigger->height = size[0];
        trigger->polygon = outline;
    }
    c.created = trigger;
    return trigger;
}

Screen* LevelLoader::readScreen(ElementContext& c)
{
    using P = ScreenProperty;
    auto name = [](P p) { return screenPropertyToString(p); };
    float size[2] = {0.0f, 0.0f};
    if (readFloats(name(P::size), size, 2) && (!(size[0] >= 0.0f) || !(size[1] >= 0.0f) || size[0] > 1000.0f ||
                                               size[1] > 1000.0f)) {
        TLog::printf(LOG_WARNING, "Level: a screen of size %g x %g is left out", double(size[0]), double(size[1]));
        return nullptr;
    }
    Screen* screen = new Screen(c.parent);
    screen->size = TVec2(size[0], size[1]);
    readFloat(name(P::bulge), screen->bulge);
    TString resolution;
    if (readText(name(P::resolution), resolution)) {
        // Negative or absurd numbers are clamped by the setup; words that are not numbers give 0.
        screen->resolution[0] = uint32_t(resolution.word(0).toInt());
        screen->resolution[1] = uint32_t(resolution.word(1).toInt());
    }
    readText(name(P::script), screen->script);
    if (!screen->script.isEmpty())
        screen->scriptPath = resolveResourcePath(screen->script);
    readBool(name(P::enabled), screen->enabled);
    readBool(name(P::interactive), screen->interactive);
    readFloat(name(P::emissive), screen->emissive);
    readFloat(name(P::fxraster), screen->fxraster);
    readFloat(name(P::fxca), screen->fxca);
    readFloat(name(P::fxnoise), screen->fxnoise);
    readFloat(name(P::fxglitch), screen->fxglitch);
    // On a shape the screen keeps its place on it, so it follows the shape wherever it goes.
    if (Shape* shape = screen->getParentShape())
        screen->transform = shape->getWorldTransform().toLocal(c.world);
    else
        screen->transform = c.world;
    screen->setup();
    c.created = screen;
    return screen;
}
