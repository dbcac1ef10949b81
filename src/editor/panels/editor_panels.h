// EditorPanels: the level editor's windows drawn with the immediate-mode UI: the scene explorer
// and the search window, the properties panel, the layers window, the help window, the
// create-mod and apply-properties dialogs, the file dialogs (unsaved-changes check, open and
// save level, save prefab, create file, copy a built-in asset) and the main menu bar. The panels
// keep only UI state (text buffers, open dialogs, search results); the document is the Editor's.
// Main thread only, inside a UI frame.
//
//   EditorPanels panels;
//   attachEditorPanels(panels, editor);   // once: the editor's menus draw through the panels
//   ui.newFrame(input);
//   editor.update(gameInput);             // menu commands and shortcuts (begins the menu bar)
//   drawEditorPanels(panels, editor);     // the rest of the bar and every window
//   ui.render(nullptr);
//
// The files: editor_panels.cpp (entry point, menu bar), scene_explorer.cpp, entity_search.cpp,
// properties_panel.cpp, text_field_buffer.cpp, layers_window.cpp, help_pages.cpp, help_window.cpp,
// create_mod_dialog.cpp, apply_properties_dialog.cpp, file_dialogs.cpp, dialog_paths.cpp.
#pragma once

#include <cstdint>

#include "editor/editor.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class EditorPanels;
struct ImGuiInputTextCallbackData;

// ---- Menu bar -----------------------------------------------------------------------------------
// Draws the editor's menu items as UI menu items; the bar itself is begun by the first menu.
class ImGuiEditorMenuDrawer : public EditorMenuDrawer {
public:
    bool beginMenu(const char* label) override;
    void endMenu() override;
    bool menuItem(const char* label, const char* shortcut, bool enabled) override;
    void separator() override;
    // Whether this UI frame's menu bar is begun (and still to be ended).
    bool barOpen() const;
    // Begins the bar for this frame when it is not begun yet; false when it could not be.
    bool ensureBar();
    void endBar();

private:
    int32_t mBarFrame = -1; // UI frame whose bar is begun
    bool mBarVisible = false;
    bool mBarEnded = true;
};

// ---- Menus of the editor ------------------------------------------------------------------------
// As ImGui::BeginMenu, BeginPopupContextItem and BeginPopup, with an opaque background: nothing
// behind a menu shows through it.
bool beginEditorMenu(const char* label);
bool beginEditorContextMenu();
bool beginEditorPopup(const char* id);
// A menu item with its shortcut text (greyed out when disabled); true when clicked. The menu is
// as wide as its widest label, the gap and its widest shortcut, so no label runs into a shortcut.
bool editorMenuItem(const char* label, const char* shortcut, bool enabled);
// The least room between an item's label and its shortcut: twice the font's size.
float editorMenuShortcutGap();
// A menu that closed in this frame (an item was chosen, or a click went elsewhere) has already
// laid out its items; it is left out of this frame's picture, so that a window the item opened
// is never drawn over a menu that is gone. Call after the menu bar has ended.
void hideMenusClosedThisFrame();

// ---- Help pages ---------------------------------------------------------------------------------
struct HelpPage {
    TString key;   // "" for a separator
    TString title;
    TString body;  // lines, each ending in "\n"
};

class HelpPages {
public:
    HelpPages();
    const TArray<HelpPage>& pages() const { return mPages; }
    // The page with that key; null when none (a separator's empty key finds nothing).
    const HelpPage* find(const TString& key) const;

private:
    void add(const char* key, const char* title, const TString& body);
    static void appendShapeTags(TString& body);
    // A page of a shape type: the body followed by the built-in shape tags.
    void addShapePage(const char* key, const char* title, TString body);
    TArray<HelpPage> mPages;
};

// ---- Search -------------------------------------------------------------------------------------
struct EntitySearch {
    char type[256] = {};
    char name[256] = {};
    char tag[256] = {};
    char explicitProperty[256] = {};
    char property[256] = {};
    bool searchSelected = false;
    bool searchHidden = false;
    bool searchInstances = false;
    TArray<EditorEntities::Entity*> results;
};

// Whole-text match, '*' any run of characters, letter case ignored; an empty pattern matches all.
bool searchPatternMatches(const TString& pattern, const TString& text);
// A text of two or more words as numbers with two decimals ("pos" metres turned into voxels);
// "_" words stay; other texts come back unchanged.
TString normalizeSearchValue(const TString& propertyName, const TString& text);
// "x", "y" or "z" of a three-number property ("pos" in voxels), "x" or "y" of a two-number one.
bool matchesVectorComponent(const EditorEntities::PropertySet& set, const TString& propertyName,
                            const TString& axisName, const TString& number);
bool matchesProperty(EditorEntities::Entity* entity, const TString& name, const TString& pattern, bool ownOnly);
// The layer words of the groups from the entity up to the root, each once, in the order met.
TString entityLayerWords(EditorEntities::Entity* entity);
// Fills search.results from the criteria (breadth first, from the selection or the root).
void runEntitySearch(Editor& editor, EntitySearch& search);
// Drops results that are no longer in the document's tree.
void pruneSearchResults(Editor& editor, EntitySearch& search, TArray<EditorEntities::Entity*>& scratch);

// ---- Scene explorer -----------------------------------------------------------------------------
// The explorer's label of an entity, e.g. "barrel:lid [vox]" or "doors [group] (night)".
TString explorerLabel(const Editor& editor, EditorEntities::Entity* entity);
// The label colour by type (r, g, b); red for an entity whose content failed.
void explorerColour(EditorEntities::Entity* entity, float rgb[3]);
// The scene explorer's click: Shift picks the sibling range up to the current entity; Ctrl
// toggles; otherwise the entity alone.
void explorerClick(Editor& editor, EditorEntities::Entity* entity, bool shift, bool ctrl);
// The "New" submenu's element names, in order.
extern const char* const kNewEntityTypes[23];
// Creates an entity of that element name under the parent (a rope with its two locations, a
// dynamic body), selects it and pushes one snapshot; null when the name makes nothing.
EditorEntities::Entity* createChildEntity(Editor& editor, EditorEntities::Entity* parent, const char* elementName);
// "Revert to original instance" of a group named "instance=<path>": an instance of that prefab
// in the group's place; null when the group is no converted instance.
EditorEntities::Entity* revertToInstance(Editor& editor, EditorEntities::Entity* group);

// ---- Layout of the left column ------------------------------------------------------------------
// The scene explorer and the properties panel stand one above the other at the window's left.
// Their text keeps its size on a small window, so the column opens as wide as its content needs:
// the explorer's widest row (every entity at its depth in the tree) and a properties row with the
// longest property name of the document beside a field that holds a position. At least the
// layout's 300 of 1920 pixels, at most a third of the window (the view keeps the rest); what
// still does not fit scrolls sideways in the explorer and stacks each label above its field in
// the properties.
float editorPanelColumnWidth(const Editor& editor);
// The least width of a property's text field beside its label: room for a position in voxels.
float propertyFieldMinWidth();
// The column a property's name takes right of its field: the longest name of the entity's type,
// at least the width of "template".
float propertyLabelWidth(const EditorEntities::PropertySet& set);

// ---- Properties panel ---------------------------------------------------------------------------
// The text of one field: it grows with what is typed or stored, so no value is ever cut to fit.
class TextFieldBuffer {
public:
    TextFieldBuffer() { set(""); }
    const char* c_str() const { return mChars.data(); }
    bool isEmpty() const { return mChars[0] == 0; }
    void set(const char* text);
    void set(const TString& text) { set(text.c_str()); }
    bool operator==(const TString& text) const { return text == c_str(); }
    bool operator!=(const TString& text) const { return !(*this == text); }
    // A one-line (or, with a height, multi-line) text field on the buffer; true when typed in.
    bool input(const char* label, int32_t flags = 0);
    bool inputMultiline(const char* label, float width, float height);

private:
    static int resize(ImGuiInputTextCallbackData* data);
    TArray<char> mChars; // always terminated
};

struct PropertyBuffers {
    static constexpr int32_t kRows = 64;
    TextFieldBuffer property[kRows];
    TextFieldBuffer param[kRows];
    TextFieldBuffer text;
    // What each field was filled with: only a field whose text differs from it is written back,
    // so a write-back never touches (rounds, or loses) a value nobody changed.
    TString filledProperty[kRows];
    TString filledParam[kRows];
    TString filledText;
    bool propertyDiffers[kRows] = {};
    bool paramDiffers[kRows] = {};
    // What the buffers were filled from: the shown entity, its id and the document serial.
    EditorEntities::Entity* shown = nullptr;
    int32_t shownId = -1;
    int32_t shownCount = 0;
    int32_t serial = -1;
    // Rows with keyboard: -1 none, i property row, declCount + j parameter row.
    int32_t active = -1;
    int32_t previousActive = -1;
    int32_t refocus = -1;
    bool edited = false;
    float colour[3] = {};
};

// The buffers from the current entity (own values in display form; "text" into the text buffer;
// script parameters by name). Without a current entity the buffers keep their text.
void refreshPropertyBuffers(Editor& editor, PropertyBuffers& buffers);
// Marks the rows whose own values differ between the selected entities.
void flagDifferingProperties(Editor& editor, PropertyBuffers& buffers);
// Writes the fields that were changed into every selected entity (rows flagged as differing and
// rows nobody changed are left alone), updates them, selects them again and pushes exactly one
// snapshot.
void writeBackProperties(Editor& editor, PropertyBuffers& buffers);
// The check box cycle of a boolean property: "true" -> "false" -> "" -> "true".
const char* nextBoolValue(const char* current);
// A colour as the panel writes it: components rounded to hundredths, blank-separated.
TString colourText(const float rgb[3]);

// ---- Layers window ------------------------------------------------------------------------------
// Collects the layer names of the document's groups and makes editor.layers() match them (new
// names hidden); returns the names sorted by exact text.
TArray<TString> synchronizeLayers(Editor& editor);
void hideGroupsWithLayerWord(Editor& editor, const TString& word);
void showOnlyGroupsWithLayerWord(Editor& editor, const TString& word);

// ---- Apply properties ---------------------------------------------------------------------------
// Sets the property on every selected entity (with `recursive` their subtrees, not inside
// instances), updates each and pushes one snapshot.
void applyPropertyToSelection(Editor& editor, const TString& name, const TString& value, bool recursive);

// ---- File dialog paths --------------------------------------------------------------------------
// The folder the level dialog and the create-mod dialog work below: the documents folder, whose
// "mods" holds the user's levels. Other dialogs take resource paths ("MOD/", "LEVEL/",
// "BUILT-IN/"), which the resource manager keeps inside their folders.
struct DialogRoots {
    TString documents;
};
// Joins a path typed or picked in a dialog to its root folder. Refused (false, out empty, a
// WARNING): absolute paths, ".." pieces, backslashes and control characters, names longer than
// 255 bytes, paths longer than 1,023 bytes, and anything whose real path leaves the root.
bool confineDialogPath(const TString& root, const TString& relative, TString& out);
// A relative path of plain pieces: no ".." piece (".." inside a name, "a..b.xml", is a name), no
// leading "/", no control characters or backslashes, no piece over 255 bytes, at most 1,023
// bytes.
bool isSafeDialogPath(const TString& relative);
// A name for a new file: no folder separators, not "." or "..", 1 to 255 bytes, printable.
bool isSafeDialogFileName(const TString& name);

// Services of the game that the dialogs use. The panels start with the system's own
// (SystemEditorPanelServices); the game may hand in one that also tells its mod manager.
class EditorPanelServices {
public:
    virtual ~EditorPanelServices() = default;
    // Makes a mod folder with its files; its folder in `folder`. False when it could not.
    virtual bool createMod(TString& folder, bool global, const TString& name, const TString& author,
                           const TString& description, const TString& tags) = 0;
    // Opens a file in the program the system associates with it.
    virtual bool openFile(const TString& path) = 0;
    virtual bool openFolder(const TString& path) = 0;
};

// Mods made by the panels themselves below the documents' "mods" folder; files and folders
// opened with the desktop's handler (the path is one argument, never passed through a shell).
class SystemEditorPanelServices : public EditorPanelServices {
public:
    explicit SystemEditorPanelServices(const TString& modsFolder) : mModsFolder(modsFolder) {}
    bool createMod(TString& folder, bool global, const TString& name, const TString& author,
                   const TString& description, const TString& tags) override;
    bool openFile(const TString& path) override;
    bool openFolder(const TString& path) override;
    TString mModsFolder;
};

// Writes a new local mod below `modsFolder` (name checked as a file name); false when refused.
bool writeLocalMod(const TString& modsFolder, TString& folder, bool global, const TString& name,
                   const TString& author, const TString& description, const TString& tags);

// ---- The panels' state --------------------------------------------------------------------------
class EditorPanels {
public:
    EditorPanels();
    EditorPanels(const EditorPanels&) = delete;
    EditorPanels& operator=(const EditorPanels&) = delete;

    // Where the dialogs look; by default the resource manager's documents folder.
    DialogRoots roots;
    // Not owned; by default the system's, kept below the documents folder of `roots`.
    EditorPanelServices* services = &systemServices;
    SystemEditorPanelServices systemServices{TString()};

    ImGuiEditorMenuDrawer menuDrawer;
    HelpPages help;

    // Search and explorer.
    EntitySearch search;
    TArray<EditorEntities::Entity*> reachable; // rebuilt each frame the results show
    EditorEntities::Entity* scrollTo = nullptr;
    bool explorerTreeChanged = false; // a context-menu command changed the tree this frame

    // Properties.
    PropertyBuffers buffers;

    // Help.
    bool helpOpen = false;
    TString helpPage = "general";

    // Create mod.
    bool createModOpen = false;
    bool createModDeclined = false;
    // The mod a global mod just made for the save dialog, before the document is saved in it.
    TString dialogModFolder;
    int32_t modType = 0;
    char modName[256] = {};
    char modAuthor[256] = {};
    char modDescription[256] = {};
    char modTags[256] = {};
    // Requests the dialog (fields emptied, content mod) unless it is already requested.
    void requestCreateMod();
    // "OK": makes the mod; a content mod gets the document as its "main.xml", a global mod
    // points the waiting save dialog at its "scene.xml". False when nothing was made or saved.
    bool confirmCreateMod(Editor& editor);

    // Apply properties.
    bool applyOpen = false;
    bool applyShown = false;
    char applyName[256] = {};
    char applyValue[256] = {};
    bool applyRecursive = false;
    bool applyAutoClose = false;

    // Unsaved-changes check and level dialog.
    TString pendingAction;      // waiting for "Confirm"
    bool confirmOpen = false;
    bool quitRequested = false; // "quit" went through: the game goes back to its menu
    // The window's close button while the game guards it: set by the game, answered here.
    bool closeRequested = false;
    bool closeConfirmed = false; // the game may close the window and end the run
    bool levelDialogOpen = false;
    bool levelDialogOpening = false;
    bool levelDialogDeclined = false;
    char levelDialogPath[256] = {}; // relative to the documents' "mods" folder
    TString dialogNote;             // why the last confirmation was refused, shown in the dialog
    void openLevelDialog(bool opening);
    // The level dialog's confirmation (Open or Save); false when the path was refused (a folder
    // picked to open is refused with a note).
    bool confirmLevelDialog(Editor& editor);
    // The recovery copy picked in the Open dialog ("[recovered] <name>") put away
    // (Editor::putAwayRecoveryCopy); false, with a note, when none is picked or it cannot be.
    bool putAwayPickedCopy();
    // The file of the recovery copy picked in the Open dialog; false, with a note, when the
    // path names none.
    bool pickedCopy(TString& full);

    // Prefab save dialog.
    bool prefabDialogOpen = false;
    TString prefabDialogKind;
    TString prefabRoot;
    char prefabPath[256] = {};
    bool confirmPrefabDialog(Editor& editor);

    // Create File.
    TString createFileKind; // "vox", "script", "voxscript"; "" none
    char createFileName[256] = "new_file";
    int32_t createFileTarget = 0;
    // Creates the file of the chosen target; false when refused (name or path).
    bool confirmCreateFile(Editor& editor, TString& createdPath);

    // Copy a built-in asset into the document's folders.
    TString copyAssetPath;
    TString copyAssetFolder;
    TString copyAssetProperty;
    int32_t copyAssetTarget = 0;

    // The editor's menus ran with these panels' drawer in this UI frame.
    bool menusRanThisFrame() const { return menuDrawer.barOpen(); }

    // Drops "Cancel" answers of earlier save requests.
    void clearSaveDeclines()
    {
        levelDialogDeclined = false;
        createModDeclined = false;
    }
    TString modsFolder() const { return roots.documents + "/mods"; }
    // Where the editor keeps the recovery copies of unsaved work, which the Open dialog lists
    // under kRecoveredEntry beside the mods.
    TString recoveredFolder() const { return roots.documents + "/recovered"; }
    static constexpr const char* kRecoveredEntry = "[recovered] ";
    // Set once the editor's recovery notice was asked for (the first frame of the panels).
    bool recoveryAsked = false;
};

// "Saved mods/mydemo/main.xml": what the menu bar says while the document is as the editor last
// saved it; "" otherwise.
TString savedNotice(const EditorPanels& panels, const Editor& editor);

// Installs the panels' menu drawer in the editor.
void attachEditorPanels(EditorPanels& panels, Editor& editor);
// Draws the rest of the menu bar (and the menus themselves when the editor's update did not run
// this frame), then every window and dialog. Inside a UI frame.
void drawEditorPanels(EditorPanels& panels, Editor& editor);

// The windows one by one (drawEditorPanels calls them in this order).
void drawMenuBar(EditorPanels& panels, Editor& editor);
void drawSceneExplorer(EditorPanels& panels, Editor& editor);
void drawSearchWindow(EditorPanels& panels, Editor& editor);
void drawPropertiesPanel(EditorPanels& panels, Editor& editor);
void drawLayersWindow(EditorPanels& panels, Editor& editor);
void drawHelpWindow(EditorPanels& panels, Editor& editor);
void drawCreateModDialog(EditorPanels& panels, Editor& editor);
void drawApplyPropertiesDialog(EditorPanels& panels, Editor& editor);
void drawFileDialogs(EditorPanels& panels, Editor& editor);
