// The property-name enums: every table in order, the bounds of to-string and the from-string
// rules (exact case, shared and repeated names).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "world/propertynames/propertynames.h"

namespace {

// Hides the enum type behind plain ints, so one loop can run the same checks over enums that share
// no common type. The count has to equal the number of blank-separated names, because the loop
// reads the values 0 to count - 1 and compares the joined result with the whole string.
struct EnumTable {
    const char* enumName;
    int count;
    const char* names; // blank-separated, in value order
    std::function<TString(int)> toString;
    std::function<bool(const char*, int&)> fromString;
};

// E is deduced from the two function pointers, so a row that pairs one enum's to-string with
// another enum's from-string does not compile.
template <typename E>
EnumTable table(const char* enumName, int count, const char* names, TString (*to)(E), bool (*from)(TStringView, E&))
{
    // The cast takes an int that names no enumerator too, which lets the test ask for the text of
    // -1 and of the count itself.
    return EnumTable{enumName, count, names, [to](int v) { return to(E(v)); },
                     [from](const char* n, int& out) {
                         // Starts from -7, a value outside every table, so a lookup that fails
                         // without touching its argument can be told from one that wrote
                         // something.
                         E e = E(-7);
                         bool ok = from(n, e);
                         // Copied out on failure as well: the caller's int then becomes -7 and
                         // does not keep what it held before.
                         out = int(e);
                         return ok;
                     }};
}

// One row per enum, with the names written out by hand as the expected order. Joint lists "size"
// twice, as values 1 and 12, so its 13 values have only 12 different names. A new enumerator needs
// its name at the right position and a higher count.
std::vector<EnumTable> allTables()
{
    return {
        table("Body", 11, "dynamic desc mass transform velocity angVelocity active friction frictionMode restitution restitutionMode",
              bodyPropertyToString, bodyPropertyFromString),
        table("Boundary", 5, "padleft padright padtop padbottom maxheight", boundaryPropertyToString,
              boundaryPropertyFromString),
        table("Comment", 1, "text", commentPropertyToString, commentPropertyFromString),
        table("Compound", 1, "tilesize", compoundPropertyToString, compoundPropertyFromString),
        table("Entity", 6, "name desc template tags pos rot", entityPropertyToString, entityPropertyFromString),
        table("Environment", 31,
              "skybox skyboxtint skyboxbrightness skyboxrot constant ambient ambientexponent fogColor fogParams "
              "sunBrightness sunColorTint sunDir sunSpread sunLength sunFogScale sunGlare exposure brightness wetness "
              "puddleamount puddlesize rain nightlight ambience fogscale slippery waterhurt snowdir snowamount "
              "snowonground wind",
              environmentPropertyToString, environmentPropertyFromString),
        table("Group", 5, "layer prop0 prop1 prop2 prop3", groupPropertyToString, groupPropertyFromString),
        table("Instance", 1, "file", instancePropertyToString, instancePropertyFromString),
        table("Joint", 13, "type size rotstrength rotspring collide limits sound autodisable slack strength maxstretch color size",
              jointPropertyToString, jointPropertyFromString),
        table("Light", 16,
              "enabled color intensity transform active type size reach unshadowed fogscale fogiter glare scale angle "
              "penumbra sound",
              lightPropertyToString, lightPropertyFromString),
        table("Location", 1, "transform", locationPropertyToString, locationPropertyFromString),
        table("PostProcessing", 5, "saturation colorbalance brightness gamma bloom", postProcessingPropertyToString,
              postProcessingPropertyFromString),
        table("Scene", 1, "shadowVolume", scenePropertyToString, scenePropertyFromString),
        table("Screen", 11, "enabled bulge resolution script interactive emissive fxraster fxca fxnoise fxglitch size",
              screenPropertyToString, screenPropertyFromString),
        table("Script", 1, "file", scriptPropertyToString, scriptPropertyFromString),
        table("Shape", 10,
              "density strength size emissiveScale localTransform worldTransform texture blendtexture collide prop",
              shapePropertyToString, shapePropertyFromString),
        table("Trigger", 5, "transform type size sound soundramp", triggerPropertyToString, triggerPropertyFromString),
        table("Vehicle", 15,
              "spring damping topspeed acceleration strength antispin antiroll difflock steerassist friction "
              "smokeintensity transform driven sound brokenthreshold",
              vehiclePropertyToString, vehiclePropertyFromString),
        table("VoxBox", 7, "size brush object offset material color pbr", voxBoxPropertyToString,
              voxBoxPropertyFromString),
        table("Vox", 6, "file object scale color material pbr", voxPropertyToString, voxPropertyFromString),
        table("VoxScript", 1, "file", voxScriptPropertyToString, voxScriptPropertyFromString),
        table("Voxprism", 8, "brush object offset axis extrude material color pbr", voxprismPropertyToString,
              voxprismPropertyFromString),
        table("Water", 9, "type depth wave ripple motion foam color size visibility", waterPropertyToString,
              waterPropertyFromString),
        table("Wheel", 3, "drive steer travel", wheelPropertyToString, wheelPropertyFromString),
    };
}

} // namespace

// Every table: its names in value order, nothing past the count or below 0, and each name found
// again (a repeated name gives its last value).
TEST(PropertyNames, EveryTableInOrderWithBoundsAndLookup)
{
    std::vector<EnumTable> tables = allTables();
    // A row added to or dropped from the list has to be matched here, so a table cannot vanish
    // from the test unnoticed.
    ASSERT_EQ(tables.size(), 24u);
    for (const EnumTable& t : tables) {
        // The checks below are the same lines for each enum, so the trace is what tells which
        // table failed.
        SCOPED_TRACE(t.enumName);
        std::string joined;
        // The blank goes before each name except the first, as in the expected string: a
        // single-name table gives "text", not " text".
        for (int v = 0; v < t.count; v++)
            joined += (v ? " " : "") + std::string(t.toString(v).c_str());
        EXPECT_EQ(joined, t.names);
        // The count is the first value past the end. For Body the last name, "restitutionMode", is
        // value 10, so 11 must give an empty string.
        EXPECT_STREQ(t.toString(t.count).c_str(), "");
        EXPECT_STREQ(t.toString(-1).c_str(), "");
        // The round trip compares names, not values, since a shared name need not come back as the
        // value it started from. Joint value 1 gives "size", the lookup returns 12, and 12 gives
        // "size" again; 12 >= 1 also holds, while a lookup stopping at the first match would fail
        // at v = 12.
        for (int v = 0; v < t.count; v++) {
            int found = -1;
            // Stops the test on failure, because found would then hold only the -7 marker and the
            // two checks after it would mean nothing.
            ASSERT_TRUE(t.fromString(t.toString(v).c_str(), found));
            EXPECT_EQ(t.toString(found), t.toString(v));
            EXPECT_GE(found, v);
        }
        // Begins at 0 so that the -7 seen afterwards must have come through the wrapper from the
        // enum it seeded. An empty name has to fail even though to-string answers out-of-range
        // values with an empty string.
        int untouched = 0;
        EXPECT_FALSE(t.fromString("", untouched));
        EXPECT_EQ(untouched, -7) << "a failed lookup leaves the out value alone";
    }
}

TEST(PropertyNames, RepeatedAndCaseSensitiveNames)
{
    // Begins at a value that is neither of the two "size" entries, so the result must come from
    // the lookup.
    JointProperty joint = JointProperty::type;
    EXPECT_TRUE(jointPropertyFromString("size", joint));
    EXPECT_EQ(joint, JointProperty::ropeSize);
    // Both values still turn into the same text, so writing a joint property out as a name and
    // reading it back does not keep value 1 apart from value 12.
    EXPECT_STREQ(jointPropertyToString(JointProperty::size).c_str(), "size");
    EXPECT_STREQ(jointPropertyToString(JointProperty(12)).c_str(), "size");

    // The last Light value serves as the marker here: a lookup ignoring case would replace it with
    // 1, the place of "color".
    LightProperty light = LightProperty::sound;
    EXPECT_FALSE(lightPropertyFromString("Color", light));
    EXPECT_EQ(light, LightProperty::sound);
    EXPECT_TRUE(lightPropertyFromString("color", light));
    EXPECT_EQ(int(light), 1);

    // The 31 Environment names fill 0 to 30, so 30 is the last valid value and 31 the first
    // without a name.
    EXPECT_STREQ(environmentPropertyToString(EnvironmentProperty(30)).c_str(), "wind");
    EXPECT_STREQ(environmentPropertyToString(EnvironmentProperty(31)).c_str(), "");
    EXPECT_STREQ(commentPropertyToString(CommentProperty(0)).c_str(), "text");
    EXPECT_STREQ(commentPropertyToString(CommentProperty(1)).c_str(), "");
    // A view that is not NUL-terminated at the name's end still matches exactly.
    BodyProperty body = BodyProperty::mass;
    // The view covers only "desc" of "descent". Code that read on to the terminator would look for
    // "descent" and find nothing, so the length of the view has to decide where the name ends.
    EXPECT_TRUE(bodyPropertyFromString(TStringView("descent", 4), body));
    EXPECT_EQ(body, BodyProperty::desc);
}
