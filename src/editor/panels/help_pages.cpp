// The help window's built-in pages: the editor in general, its controls, nodes, paths, bodies
// and layers, then one page per entity type. Built once per panel set; never changed.
#include "editor/panels/editor_panels.h"

namespace {

// Lines joined with "\n" after each; an empty line stays empty.
TString lines(std::initializer_list<const char*> list)
{
    // The newline follows each entry instead of standing between entries, so {"a", "", "b"}
    // becomes "a\n\nb\n" and an empty list gives an empty string. Because a body built here ends
    // in a newline, appendShapeTags can add further lines without gluing the first of them to the
    // last sentence.
    TString out;
    for (const char* line : list) {
        out += line;
        out += "\n";
    }
    return out;
}

} // namespace

// Changes the caller's string in place. The tag list lives here once, so an edit shows on each
// page that goes through addShapePage, but not on pages such as "body" that spell out their own
// tags.
void HelpPages::appendShapeTags(TString& body)
{
    // The leading empty entry adds a lone newline. The body already ends in one, so exactly one
    // blank line separates the description from the tag heading.
    body += lines({"", "Built-in tags:", "unbreakable: Shapes is indestructible",
                   "interact=message: Make shape interactable", "explosive=size: Explode when broken",
                   "nocull: Disable distance culling", "invisible: Disable rendering"});
}

// Pages are kept in the order of the calls, and the help window lists them in that order. Keys are
// not checked for duplicates: find() returns the first match, so a second page with the same key
// would be listed but its text would not be reached. An empty key is allowed and marks a
// separator.
void HelpPages::add(const char* key, const char* title, const TString& body)
{
    HelpPage page;
    page.key = key;
    page.title = title;
    page.body = body;
    mPages.push(page);
}

// Takes the body by value, so the tags go onto a private copy. They must be appended before add(),
// which stores the text as it stands at the call.
void HelpPages::addShapePage(const char* key, const char* title, TString body)
{
    appendShapeTags(body);
    add(key, title, body);
}

// A linear scan comparing whole keys, case included as far as TString's == does. The result points
// into mPages, so it holds only while no page is added; the pages are all added in the
// constructor. Callers must handle null, which is the answer for an empty or unknown key.
const HelpPage* HelpPages::find(const TString& key) const
{
    // The separator is stored as a page with an empty key. Without this test an empty lookup would
    // match it and return a page with no title and no text.
    if (key.isEmpty())
        return nullptr;
    for (const HelpPage& p : mPages)
        if (p.key == key)
            return &p;
    return nullptr;
}

// The order of the calls is the order of the list: general topics, a separator, then entity types.
// The Help button in the properties panel looks a page up by entityTypeName(), so the key of an
// entity page has to equal that name exactly; the title is only shown and can be reworded freely.
HelpPages::HelpPages()
{
    // String literals with no comma between them are joined by the language into one entry, hence
    // one paragraph that the window wraps itself. A comma starts a new line: this page has three
    // entries, the middle one blank. Dropping or adding a comma therefore changes the layout
    // without any compile error.
    add("general", "General",
        lines({"The skorvale editor is used in combination with MagicaVoxel to create content for Skorvale.", "",
               "The scene explorer on the left shows the structure of the scene, and the 3D view shows what it "
               "looks like. Selecting an object in one of them highlights it in the other."}));
    // Headings such as "Scene view" are ordinary lines set off by an empty entry, since the window
    // prints the body as plain text without markup.
    add("controls", "Controls",
        lines({"F5 - Play level in preview mode. Level is not saved", "F4 - Return to editor from preview mode",
               "Hold right mouse button + F5 - Play level with spawn point at mouse pointer",
               "Ctrl + F5 - Play level with spawn at camera position",
               "Ctrl + F4 - Return to editor from preview mode with spawn at camera position", "", "Scene view",
               "Left mouse button - select", "Right mouse button - rotate camera",
               "Ctrl + Right mouse button - free rotate camera", "Middle mouse button - move camera",
               "Shift + Middle mouse button - move camera with increased speed", "Mouse wheel - zoom camera",
               "Hold Middle mouse button and click mouse - Center camera", "",
               "P + left mouse button: Place object at location", "M + drag: Move object in XZ plane",
               "R + drag: Rotate object around Y axis", "S + drag gizmo: Resize voxbox or script object",
               "Shift + drag gizmo: Rotate in parent space", "Shift + Alt + drag gizmo: Rotate in local space",
               "Alt + drag gizmo: Move in local space", "Ctrl + drag gizmo: Move object without moving children",
               "Ctrl + Alt + drag gizmo: Move object without moving children in local space", "", "Scene Explorer",
               "Ctrl + up/down arrow: Move node upwards/downwards", "Shift + left mouse button: Select range",
               "Ctrl + left mouse button: Mutiple select"}));
    // The purple and gray named in the text are the colours the properties panel passes to hint()
    // for inherited and default values. Change them together.
    add("nodes", "Nodes and properties",
        lines({"The scene explorer holds a hierarchy of nodes. The properties of the selected node show in the "
               "properties window; hover a field to see what it does.",
               "",
               "To add a node, right - click the desired parent node in the scene explorer and choose a type under "
               "\"New\"",
               "",
               "If a property is not explicitly given, the inherited value will be used (purple). If there is no "
               "inherited value, the default value will be used (gray).",
               "", "For inherited property values, see group node"}));
    // MOD and LEVEL are also root words in the file picker of the properties panel, so the
    // spelling here has to match what users see there.
    add("paths", "Paths",
        lines({"All paths in the skorvale editor uses the following convention:", "",
               "MOD - refers to the current mod folder",
               "LEVEL - refers to a folder with the same name as the level XML (without .xml)"}));
    add("bodiesshapes", "Bodies and shapes",
        lines({"Shapes belong to bodies. Shapes outside any body go to one static body that each scene has "
               "implicitly.",
               "",
               "Bodies make dynamic objects. A body needs shapes as children, and they move together.", "",
               "Shapes may be nested under other shapes in the editor, but at run time the shapes of a body form a "
               "flat list, so the transform the editor shows for a nested shape may differ from what the script "
               "function GetShapeLocalTransform reports."}));
    // The notation for excluding a layer is explained on the "group" page, because the layer list
    // is typed into a group's property.
    add("layers", "Layers",
        lines({"Layers make variants of one level: a group can be limited to some layers, or excluded from them.",
               "", "The layers to run are given when a level starts. If unsure, do not use layers."}));
    // The separator between the topics and the entity pages. The window draws a line for an empty
    // key in place of a selectable title, and find() never returns it.
    add("", "", TString());
    add("scene", "Scene",
        lines({"The scene is the root node of each level, and there is one per level. It mostly sets the size of "
               "the shadow volume. Keep the shadow volume small, since it takes video memory, and below 400 meters "
               "in any direction for AMD graphics cards."}));
    // Uses add() with its own tag list, since the wording differs from the shape pages:
    // "unbreakable" speaks of all shapes in the body, and "awake" is extra. A tag changed in
    // appendShapeTags has to be changed here by hand if it applies to bodies too.
    add("body", "Body",
        lines({"A body node makes a rigid body of connected shapes. Usually dynamic is set to true.", "",
               "Built-in tags:", "unbreakable: All shapes in body indestructible",
               "awake: Start dynamic body in a simulated state", "interact=message: Make shape interactable",
               "explosive=size: Explode when broken", "nocull: Disable distance culling"}));
    add("boundary", "Boundary",
        lines({"The orange grid enclosing the play area. Only one boundary per level should be used. If multiple "
               "are defined, the last one will be used."}));
    // The first page to go through addShapePage, so the common tag list follows the text below and
    // must not be repeated in it.
    addShapePage("compound", "Compound", lines(
        {"The child shapes of a compound are merged into it when the level loads. Only the compound's own tags, "
         "texture and properties count.",
         "",
         "Keep compounds tight: empty space and many shapes cost performance. Merge small shapes while the "
         "compound stays at least half full.",
         "", "Merged shapes share one alignment; steps of 90 degrees work best."}));
    add("environment", "Environment",
        lines({"The environment node controls the ambient lighting, time of day, skybox etc. Only one environment "
               "per level should be used."}));
    // The "-" described here is the prefix that synchronizeLayers strips to get the layer's name:
    // a group with "a -b" names the layers a and b.
    add("group", "Group",
        lines({"Groups only organise nodes, and set layers and inherited properties.", "",
               "prop0, prop1 ... set default values on child nodes, for example prop0 set to color=1 0 0 makes "
               "the children red unless they set a colour of their own.",
               "", "A layer list limits the group to those layers; a \"-\" in front of a layer excludes it."}));
    add("instance", "Instance",
        lines({"Instances place prefabs. Changing a prefab changes all of its instances.", "",
               "Prefabs are created from groups. To create a prefab, right click a group in scene explorer and "
               "select \"Create new prefab...\".",
               "",
               "\"Convert to group\" makes an editable local copy; \"Commit to prefab\" saves it back and updates "
               "all instances."}));
    add("joint", "Joint",
        lines({"Joints connect shapes to restrict their motion. Joints are automatically attached to the two "
               "closest shapes within the search radius (size)."}));
    add("light", "Light",
        lines({"A light whose parent is a shape turns off when the shape breaks, and its intensity follows the "
               "shape's emissive scale.",
               "", "Built-in tags:", "night: Only enabled is environment has nightlight property"}));
    add("location", "Location",
        lines({"Locations are points that scripts can look up. Vehicles and ropes give them special purposes."}));
    add("rope", "Rope",
        lines({"Rope is a special joint type that connect to bodies with a visible wire. Use the two locations to "
               "specify rope attachment points."}));
    add("screen", "Screen",
        lines({"A screen shows the output of a script. It turns off when its parent shape breaks, and drives an "
               "area light child.",
               "", "Built-in tags:", "interactive: Use cursor and allow player interaction (needs scripting)",
               "nocam: Don't align camera with screen when interactive",
               "noidlecursor: Only show cursor when interacting with screen"}));
    add("script", "Script",
        lines({"Script nodes add game logic in Lua. Their child nodes can be found from the script, so one script "
               "can run several instances, each on its own part of the scene."}));
    add("spawnpoint", "Spawnpoint",
        lines({"The spawnpoint node determines the player initial position and orientation when starting the "
               "level. There should be only a single spawn point per level."}));
    add("trigger", "Trigger",
        lines({"A trigger is a volume that can be used in scripting for game logic. A trigger can also be used for "
               "environmental background sounds."}));
    // Two tag lists share this page, the vehicle's own and those of its locations, and the
    // sentence between them tells which is which. By the defaults given, a boat has a
    // brokenthreshold of 0.7 and so a sinkthreshold of 0.9 * 0.7 = 0.63.
    add("vehicle", "Vehicle",
        lines({"A vehicle (also a boat) needs a body child with shapes and wheels; without wheels it is a boat.", "",
               "Built-in tags:", "boat: Mark vehicle as boat (affects hud)",
               "nodrive: Vehicle cannot be driven by player",
               "brokenthreshold: Fraction of original voxel count vehicle is no longer drivable. Default is 0.7 for "
               "boats and 0.5 for wheeled vehicles.",
               "sinkthreshold: For boats only. Fraction of original voxel count where no extra floatation. Default "
               "is 90% of brokenthreshold.",
               "", "A vehicle may include a number of special locations with the following tags:",
               "exhaust: exhaust pipe, can be multiple", "player: driver seat location",
               "propeller: engine location for boats", "exit: player location when exiting vehicle"}));
    // The voxel pages give one paragraph each and leave the tags to addShapePage.
    addShapePage("vox", "Vox", lines({"A vox node imports an object from a MagicaVoxel .vox file, optionally one named object of "
                         "the file."}));
    addShapePage("voxbox", "Voxbox", lines({"A voxbox is one solid box of voxels. With a single-shape .vox brush it is filled with "
                            "the brush repeatedly, which suits walls, floors, fences and stairs."}));
    addShapePage("voxprism", "Voxprism", lines({"A voxprism is similar to a voxbox, but the geometry is an extruded 2D polygon. This is "
                              "useful to create more irregular shapes."}));
    addShapePage("voxscript", "Voxscript", lines({"This is an advanced feature that is used for procedurally generating voxel objects "
                               "with a Lua script."}));
    // Back to plain add(), so no shape tags are listed for water or for the wheel below.
    add("water", "Water",
        lines({"Used to create water in the game. Water can be defined using either a box or a polygon."}));
    add("wheel", "Wheel",
        lines({"Wheel nodes need a vehicle body parent, and a child shape that gives the wheel its look and "
               "size."}));
}
