/*
 * Runs a Dear ImGui context on the engine's renderer. newFrame makes the context current, feeds it
 * the caller's input and leaves it current for the UI code; render or discardFrame ends the frame
 * and puts the earlier context back. A scale change restyles at once but only flags the font atlas
 * and the window placement, which the next newFrame brings up to date, because the atlas is locked
 * while a frame is open. render copies the library's draw lists into transient buffers and issues
 * one indexed draw per visible command. The font, scale and scale type go to the registry at each
 * newFrame.
 */
#include "tlib/gfx/imgui/imgui_backend.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "shaders/hlsl/imguibuffer.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

// ---- Tables ---------------------------------------------------------------------------------

const float kManualScales[9] = {0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
// The position is the font index and also the slot in the font atlas: loadFonts adds the built-in
// font first and then entries 1 to 8. That is why 13 stands ahead of 8.
const float kFontSizes[9] = {13.0f, 8.0f, 10.0f, 12.0f, 14.0f, 16.0f, 18.0f, 20.0f, 22.0f};

// Engine key codes (printable keys are their lower-case character, named keys from 256).
enum : int32_t {
    kKeySpace = 32, kKeyPlus = 43, kKeyComma = 44, kKeyMinus = 45, kKeyPeriod = 46,
    kKeySemicolon = 186, kKeySlash = 191, kKeyBackQuote = 192, kKeyLeftBracket = 219, kKeyBackslash = 220,
    kKeyRightBracket = 221, kKeyQuote = 222,
    kKeyEnter = 256, kKeyBackspace = 257, kKeyDelete = 258, kKeyEscape = 259, kKeyEitherShift = 260,
    kKeyShift = 261, kKeyRightShift = 262, kKeyUp = 263, kKeyDown = 264, kKeyLeft = 265, kKeyRight = 266,
    kKeyControl = 267, kKeyHome = 268, kKeyEnd = 269, kKeyPageUp = 270, kKeyPageDown = 271, kKeyInsert = 272,
    kKeyTab = 273, kKeyAlt = 286,
};

// Named keys to engine codes. The punctuation keys follow the keys they name (the engine files
// them under their own codes, and the letters lower case), not the codes of another layout.
const int32_t kNamedKeyCodes[IMGUI_NAMED_COUNT] = {
    kKeyTab, kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyPageUp, kKeyPageDown, kKeyHome, kKeyEnd, kKeyInsert,
    kKeyDelete, kKeyBackspace, kKeySpace, kKeyEnter, kKeyEscape, kKeyControl, kKeyEitherShift, kKeyAlt,
    'a', 'c', 'v', 'x', 'y', 'z',
    kKeyQuote, kKeyComma, kKeyMinus, kKeyPeriod, kKeySlash, kKeySemicolon, kKeyPlus, kKeyLeftBracket,
    kKeyBackslash, kKeyRightBracket, kKeyBackQuote,
};

// The library's own key slots (the shortcuts it handles itself) to engine codes.
const struct {
    // Two library keys may share one code: the keypad's Enter and the main Enter both read
    // kKeyEnter.
    ImGuiKey key;
    int32_t code;
} kLibraryKeys[] = {
    {ImGuiKey_Tab, kKeyTab}, {ImGuiKey_LeftArrow, kKeyLeft}, {ImGuiKey_RightArrow, kKeyRight},
    {ImGuiKey_UpArrow, kKeyUp}, {ImGuiKey_DownArrow, kKeyDown}, {ImGuiKey_PageUp, kKeyPageUp},
    {ImGuiKey_PageDown, kKeyPageDown}, {ImGuiKey_Home, kKeyHome}, {ImGuiKey_End, kKeyEnd},
    {ImGuiKey_Insert, kKeyInsert}, {ImGuiKey_Delete, kKeyDelete}, {ImGuiKey_Backspace, kKeyBackspace},
    {ImGuiKey_Space, kKeySpace}, {ImGuiKey_Enter, kKeyEnter}, {ImGuiKey_Escape, kKeyEscape},
    {ImGuiKey_KeyPadEnter, kKeyEnter}, {ImGuiKey_A, 'a'}, {ImGuiKey_C, 'c'}, {ImGuiKey_V, 'v'},
    {ImGuiKey_X, 'x'}, {ImGuiKey_Y, 'y'}, {ImGuiKey_Z, 'z'},
};

// Gamepad navigation from the engine's input buttons.
const struct {
    // The button number indexes ImGuiInput::buttonDown, so it must stay below 45, the size of that
    // array.
    ImGuiNavInput input;
    int32_t button;
} kNavButtons[] = {
    {ImGuiNavInput_Activate, 16}, {ImGuiNavInput_Cancel, 17}, {ImGuiNavInput_Input, 18},
    {ImGuiNavInput_Menu, 19}, {ImGuiNavInput_DpadLeft, 12}, {ImGuiNavInput_DpadRight, 13},
    {ImGuiNavInput_DpadUp, 14}, {ImGuiNavInput_DpadDown, 15}, {ImGuiNavInput_FocusPrev, 20},
    {ImGuiNavInput_FocusNext, 23}, {ImGuiNavInput_TweakSlow, 21}, {ImGuiNavInput_TweakFast, 24},
    {ImGuiNavInput_LStickLeft, 32}, {ImGuiNavInput_LStickRight, 33}, {ImGuiNavInput_LStickUp, 34},
    {ImGuiNavInput_LStickDown, 35},
};

// The smallest text that still reads: scaling the UI down to a small window stops there (a face
// chosen smaller than that keeps its own size).
constexpr float kMinFontPixels = 13.0f;

// At scale 0.5 a 22 pixel face would be 11 and is held at 13, while an 8 pixel face would be 4 and
// stays at 8. At 1.5 the 22 pixel face becomes 33, as there is no upper limit.
float scaledFontPixels(float pixels, float scale)
{
    const float scaled = pixels * scale;
    const float least = pixels < kMinFontPixels ? pixels : kMinFontPixels;
    return scaled > least ? scaled : least;
}

// A negative index goes to the last entry too, not to the first: -1 and 9 both give 8.
int32_t clampIndex(int32_t index)
{
    return index >= 0 && index <= 8 ? index : 8;
}

// Numbers the settings and log files: each backend of the process gets the next.
int32_t gBackendCount = 0;

// Makes the context current for the scope and puts the previous one back.
struct ContextScope {
    // The previous context may be null, which is put back just the same. Scopes nest, so a setter
    // called inside an open frame leaves the frame's context current.
    explicit ContextScope(ImGuiContext* context) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(context); }
    ~ContextScope() { ImGui::SetCurrentContext(previous); }
    ImGuiContext* previous;
};

}  // namespace

// The table is read by enum value, so its order must follow ImGuiNamedKey entry for entry. A key
// inserted in one and not the other shifts all that come after it.
int32_t imguiKeyIndex(int32_t namedKey)
{
    return namedKey >= 0 && namedKey < IMGUI_NAMED_COUNT ? kNamedKeyCodes[namedKey] : -1;
}

// ---- Construction ----------------------------------------------------------------------------

ImGuiBackend::ImGuiBackend(TRendererContext* context, int windowWidth, int windowHeight, int displayWidth,
                           int displayHeight, Registry* registry, const TString& prefix, int32_t scaleType)
    : mRenderer(context), mWindowWidth(windowWidth), mWindowHeight(windowHeight), mRegistry(registry),
      mPrefix(prefix)
{
    mPreviousContext = ImGui::GetCurrentContext();
    mContext = ImGui::CreateContext();
    // CreateContext does not replace a context that is already current, so the new one is selected
    // here before the style and IO calls, which act on the current context.
    ImGui::SetCurrentContext(mContext);
    ImGui::StyleColorsDark();

    // The count does not go down when a backend is destroyed, so one made afterwards gets a new
    // file name. The first uses the plain stem, the second \"imgui2\".
    gBackendCount++;
    const TString stem = gBackendCount > 1 ? TString::format("imgui%d", gBackendCount) : TString("imgui");
    const TString& folder = ResourceManager::get().getSettingsFolder();
    if (!folder.isEmpty()) {
        mSettingsFile = ResourceManager::get().getSettingsPath(stem + ".ini");
        mLogFile = ResourceManager::get().getSettingsPath(stem + ".log");
    }
    ImGuiIO& io = ImGui::GetIO();
    // The library keeps this pointer and does not copy the text, so the string lives in a member
    // that outlasts the context. Null turns the settings file off.
    io.IniFilename = mSettingsFile.isEmpty() ? nullptr : mSettingsFile.c_str();
    io.LogFilename = mLogFile.isEmpty() ? nullptr : mLogFile.c_str();
    io.BackendPlatformName = "skorvale";
    io.BackendRendererName = "skorvale";
    for (const auto& k : kLibraryKeys)
        io.KeyMap[k.key] = k.code;

    // Taken after the dark colours are set and before the first setScale, which restores the style
    // from this copy and would otherwise read a null pointer.
    mStyleCopy = IM_NEW(ImGuiStyle)(ImGui::GetStyle());
    mScaleType = scaleType;
    // The manual index is still 4 and the system scale still 1.0 here, so both of those types
    // start at 1.0. The automatic type already has the window size from the initialiser list.
    setScale(getScaleForType(scaleType));
    mDisplayWidth = displayWidth > 0 ? displayWidth : 1920;
    mDisplayHeight = displayHeight > 0 ? displayHeight : 1080;
    requestPlacement();
    ImGui::SetCurrentContext(mPreviousContext);

    {
        ContextScope scope(mContext);
        loadFonts();
        createFontTexture();
        // setScale asked for the fonts, and they have just been built; without this the first
        // newFrame would build them again.
        mFontsRequested = false;
    }
    createPipeline();
    // The atlas is filled by now, so a stored font index can be selected at once. A stored scale
    // only requests new fonts, which the first newFrame builds.
    loadSettings(prefix);
}

ImGuiBackend::~ImGuiBackend()
{
    {
        ContextScope scope(mContext);
        // A backend destroyed between newFrame and render still has a frame open, which is closed
        // before its context goes away.
        if (mInFrame)
            ImGui::EndFrame();
        IM_DELETE(mStyleCopy);
    }
    // If this context was current on entry, as it is during a frame, the scope above has just put
    // it back. It is cleared so that the current pointer does not outlive the context.
    if (ImGui::GetCurrentContext() == mContext)
        ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(mContext);
    deleteGfxPipelineDeferred(&mPipeline);
    if (mFontTexture)
        deleteTextureDeferred(mFontTexture);
}

// ---- Scale, fonts and settings ---------------------------------------------------------------

void ImGuiBackend::setScale(float scale)
{
    mScale = scale;
    // GetStyle returns the current context's style, so callers must have made mContext current
    // before they call this.
    ImGuiStyle& style = ImGui::GetStyle();
    // Every size starts again from the unscaled style, so scales never compound.
    style = *mStyleCopy;
    // The library rounds the scaled sizes down to whole pixels, so scaling back would not undo it:
    // 5 at 0.5 gives 2, and doubling that gives 4.
    style.ScaleAllSizes(scale);
    // The rebuild waits for newFrame because the settings window can lead here in the middle of a
    // frame, when the atlas is locked and its fonts are in use.
    mFontsRequested = true;
}

float ImGuiBackend::getScaleForType(int32_t type) const
{
    switch (type) {
    case IMGUI_SCALE_AUTOMATIC: {
        // The tighter side decides, so that a 1920 x 1080 layout fits: a 2560 x 1080 window gives
        // 1.0 from its height, not 1.33 from its width.
        const float h = float(mWindowHeight) / 1080.0f, w = float(mWindowWidth) / 1920.0f;
        return h < w ? h : w;
    }
    case IMGUI_SCALE_MANUAL:
        return kManualScales[clampIndex(mScaleIndex)];
    case IMGUI_SCALE_SYSTEM:
        // The setter only stores this value, so a new system scale shows when the scale is next
        // worked out, for example by setDisplaySize.
        return mSystemScale;
    default:
        // Off ends here, and so does any number outside the enum, such as one read from the
        // registry.
        return 1.0f;
    }
}

void ImGuiBackend::setDisplaySize(int width, int height)
{
    ContextScope scope(mContext);
    // The automatic scale reads the window size, not the arguments, so when both sizes change
    // setWindowSize must be called before this method.
    setScale(getScaleForType(mScaleType));
    mDisplayWidth = width;
    mDisplayHeight = height;
    requestPlacement();
}

void ImGuiBackend::setWindowSize(int width, int height)
{
    // Only stored: the scale does not move until setDisplaySize or a change of scale type works it
    // out again.
    mWindowWidth = width;
    mWindowHeight = height;
}

void ImGuiBackend::setFontIndex(int32_t index)
{
    mFontIndex = clampIndex(index);
    ContextScope scope(mContext);
    ImGuiIO& io = ImGui::GetIO();
    // When no font file was found the atlas holds one font. Index 5 then fails this test and is
    // only remembered, and it is still the value that gets saved.
    if (mFontIndex < io.Fonts->Fonts.Size)
        io.FontDefault = io.Fonts->Fonts[mFontIndex];
    requestPlacement();
}

void ImGuiBackend::setScaleIndex(int32_t index)
{
    mScaleIndex = clampIndex(index);
    if (mScaleType == IMGUI_SCALE_MANUAL) {
        ContextScope scope(mContext);
        setScale(kManualScales[mScaleIndex]);
        requestPlacement();
    }
}

void ImGuiBackend::setScaleType(int32_t type)
{
    // Choosing the current type again would otherwise rebuild the fonts and move every window back
    // to its place.
    if (type == mScaleType)
        return;
    mScaleType = type;
    ContextScope scope(mContext);
    setScale(getScaleForType(type));
    requestPlacement();
}

void ImGuiBackend::setFontPixelSize(int32_t pixels)
{
    // A size that is not in the table falls to the last entry: 14 gives index 4, while 15 gives
    // index 8, the 22 pixel face.
    int32_t index = 8;
    for (int32_t i = 0; i < 9; i++)
        if (int32_t(kFontSizes[i]) == pixels) {
            index = i;
            break;
        }
    setFontIndex(index);
}

int32_t ImGuiBackend::getFontPixelSize() const
{
    // The nominal size from the table, not the pixels drawn after scaling.
    return int32_t(kFontSizes[clampIndex(mFontIndex)]);
}

void ImGuiBackend::drawSettingsWindow(bool* open, float x, float y, float width, float height, int condition)
{
    static const char* const kFontNames[9] = {"Default", "8", "10", "12", "14", "16", "18", "20", "22"};
    static const char* const kScaleTypeNames[4] = {"Off", "Automatic", "Manual", "Use system scale"};
    setNextWindowPosScaled(x, y, condition);
    setNextWindowSizeScaled(width, height, condition);
    // Begin needs its End even when it returns false, while EndTable belongs only to a BeginTable
    // that returned true; hence End stands outside this block.
    if (ImGui::Begin("Settings", open) && ImGui::BeginTable("##table", 2)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Font: ");
        ImGui::TableNextColumn();
        int font = mFontIndex;
        if (ImGui::Combo("###font", &font, kFontNames, 9))
            setFontIndex(font);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Scale type: ");
        ImGui::TableNextColumn();
        // The combo writes into a copy. Writing into mScaleType itself would make setScaleType see
        // no change and return without applying it.
        int type = mScaleType;
        if (ImGui::Combo("###scale_type", &type, kScaleTypeNames, 4))
            setScaleType(type);
        // Reads the member again after the combo, so the preset row appears in the same frame in
        // which Manual is chosen.
        if (mScaleType == IMGUI_SCALE_MANUAL) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // The width of 5 applied to an empty string prints five spaces, which indents the
            // label under the scale type.
            ImGui::Text("%*sScale:", 5, "");
            ImGui::TableNextColumn();
            int32_t scale = mScaleIndex;
            if (comboOfValues("###scale", &scale, kManualScales, 9, "%.3lf"))
                setScaleIndex(scale);
        }
        ImGui::EndTable();
    }
    ImGui::End();
}

// A stored value replaces the current one, and a missing key is written with the current one. The
// scale type given to the constructor is therefore a default that holds until the registry has its
// own.
void ImGuiBackend::loadSettings(const TString& prefix)
{
    if (!mRegistry)
        return;
    const TString fontKey = prefix + ".font_idx", scaleKey = prefix + ".scale_idx", typeKey = prefix + ".scale_type";
    if (mRegistry->hasKey(fontKey)) {
        const int32_t font = clampIndex(mRegistry->getInt(fontKey));
        if (font != mFontIndex)
            setFontIndex(font);
    } else {
        mRegistry->setInt(fontKey, mFontIndex);
    }
    // The index is restored before the type, so that when the type then turns to manual it finds
    // the stored preset already in place.
    if (mRegistry->hasKey(scaleKey)) {
        const int32_t scale = clampIndex(mRegistry->getInt(scaleKey));
        if (scale != mScaleIndex)
            setScaleIndex(scale);
    } else {
        mRegistry->setInt(scaleKey, mScaleIndex);
    }
    if (mRegistry->hasKey(typeKey))
        setScaleType(mRegistry->getInt(typeKey));
    else
        mRegistry->setInt(typeKey, mScaleType);
}

void ImGuiBackend::saveSettings(const TString& prefix)
{
    if (!mRegistry)
        return;
    mRegistry->setInt(prefix + ".font_idx", mFontIndex);
    mRegistry->setInt(prefix + ".scale_idx", mScaleIndex);
    mRegistry->setInt(prefix + ".scale_type", mScaleType);
}

// Needs mContext current and no open frame. It only fills the atlas list; createFontTexture must
// follow to build the pixels and give the atlas its texture.
void ImGuiBackend::loadFonts()
{
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig builtIn;
    // Added first so that it takes slot 0. At scale 0.5 it stays at 13 pixels instead of 6.5.
    builtIn.SizePixels = scaledFontPixels(13.0f, mScale);
    io.Fonts->AddFontDefault(&builtIn);
    // The first monospace face found: one a mod or the user placed under the usual name, else
    // the packaged DejaVu Sans Mono that the build copies in. Without either the library's own
    // font serves every index.
    TString file;
    for (const char* candidate : {"ui/font/RobotoMono-Regular.ttf", "ui/font/DejaVuSansMono.ttf"}) {
        const TString resolved = resolveResourcePath(candidate);
        if (fileExists(resolved)) {
            file = resolved;
            break;
        }
    }
    if (file.isEmpty()) {
        // This method runs again on each scale change, so the flag keeps the warning to one.
        if (!mFontFallbackLogged)
            TLog::printf(LOG_WARNING, "No monospace font for the developer UI (data/ui/font/DejaVuSansMono.ttf, from "
                                      "the package fonts-dejavu-core): using the built-in font");
        mFontFallbackLogged = true;
        return;
    }
    if (mFontFile != file)
        TLog::printf(LOG_INFO, "Developer UI font: %s", file.c_str());
    mFontFile = file;
    // Starts at 1 because slot 0 is the built-in font; the order keeps each slot equal to its
    // index in kFontSizes. At scale 0.5 the entries from 14 to 22 all come out at 13 pixels.
    for (int32_t i = 1; i < 9; i++)
        io.Fonts->AddFontFromFileTTF(file.c_str(), scaledFontPixels(kFontSizes[i], mScale));
    if (mFontIndex < io.Fonts->Fonts.Size)
        io.FontDefault = io.Fonts->Fonts[mFontIndex];
}

void ImGuiBackend::createFontTexture()
{
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if that has not been done yet. The pixels belong to the atlas and are not
    // freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (mFontTexture)
        deleteTextureDeferred(mFontTexture);
    mFontTexture = nullptr;
    if (mRenderer && pixels && width > 0 && height > 0) {
        TTextureDesc desc;
        desc.width = uint32_t(width);
        desc.height = uint32_t(height);
        desc.format = TF_RGBA8_UNORM;
        desc.filter = TTextureDesc::kFilterLinear;
        mFontTexture = mRenderer->createTexture(&desc, pixels, "ImGuiBackend::mFont");
    }
    // The library copies this ID into its draw commands, and render compares it with mFontTexture
    // to tell the font from other textures. It is set again after each rebuild, as the old texture
    // is on its way out.
    io.Fonts->SetTexID(static_cast<ImTextureID>(mFontTexture));
}

void ImGuiBackend::createPipeline()
{
    if (!mRenderer)
        return;
    TGfxPipelineDesc desc;
    desc.shaderName = "imgui";
    desc.options = "";
    desc.blendMode = TGfxPipelineDesc::kBlendAlpha;
    // The draw lists come back to front, so the order of the draws does the layering and no depth
    // is needed.
    desc.depthTest = false;
    desc.depthWrite = false;
    desc.targetFormats[0] = TF_RGBA8_UNORM;
    // The order of the parameters is a contract with render: the constants are parameter 0 and the
    // texture table is parameter 1.
    desc.parameters.push(TPipelineParameter::pushCbv(3));
    const TDescriptorSetLayout range{TDescriptorSetLayout::SRV_TEX2D, 16, 1};
    desc.parameters.push(TPipelineParameter::table(mRenderer->registerDescriptorTable(&range, &range + 1)));
    // The three elements mirror ImDrawVert: two floats of position, two of texture coordinate and
    // four colour bytes, 20 bytes in all, which is the stride render passes.
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    desc.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    mPipeline = mRenderer->createGfxPipeline(&desc);
    // A failure is not fatal: mPipeline stays null, and render still ends each frame but draws
    // nothing.
    if (!mPipeline)
        TLog::print(LOG_ERROR, "The immediate-mode UI pipeline could not be made: its windows will not show");
}

// ---- The frame --------------------------------------------------------------------------------

void ImGuiBackend::feedInput(const ImGuiInput& input)
{
    ImGuiIO& io = ImGui::GetIO();
    // Set or cleared on every frame, so that navigation by gamepad stops as soon as another device
    // is used.
    if (input.gamepadLast) {
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    } else {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    }
    io.MouseDrawCursor = input.softwareCursor;

    // The buttons, keys, text and pointer of this frame: what came since the last one, but no
    // button or key changing twice, so that a click shorter than a frame is still a click.
    mInputQueue.push(input);
    mInputQueue.take(mDelivered);
    const ImGuiDeliveredInput& in = mDelivered;

    // The wheel comes straight from this frame's input and not from the queue, as do the gamepad
    // state and the cursor flag.
    io.MouseWheel = input.wheel;
    // Held to the display, edges included: with a width of 1920, -4 becomes 0 and 2000 becomes
    // 1920.
    const float x = in.mouseX < 0.0f ? 0.0f : (in.mouseX > float(mDisplayWidth) ? float(mDisplayWidth) : in.mouseX);
    const float y = in.mouseY < 0.0f ? 0.0f : (in.mouseY > float(mDisplayHeight) ? float(mDisplayHeight) : in.mouseY);
    io.MousePos = ImVec2(x, y);
    for (int i = 0; i < 3; i++)
        io.MouseDown[i] = in.mouseDown[i];

    // The sticks are fed like buttons, fully on or off. When the gamepad was not the last device
    // used, every input is written as zero, so none stays held.
    for (const auto& nav : kNavButtons)
        io.NavInputs[nav.input] = input.gamepadLast && input.buttonDown[nav.button] ? 1.0f : 0.0f;

    for (uint32_t c : in.characters)
        io.AddInputCharacter(c);

    io.KeyCtrl = in.keyDown[kKeyControl];
    io.KeyShift = in.keyDown[kKeyEitherShift] || in.keyDown[kKeyShift] || in.keyDown[kKeyRightShift];
    io.KeyAlt = in.keyDown[kKeyAlt];
    io.KeySuper = false;
    // Every key under its engine code: the library's shortcuts find theirs through KeyMap, and
    // UI code finds any other through imguiKeyIndex.
    static_assert(IMGUI_KEY_COUNT <= IM_ARRAYSIZE(io.KeysDown));
    for (int i = 0; i < IMGUI_KEY_COUNT; i++)
        io.KeysDown[i] = in.keyDown[i];
}

void ImGuiBackend::newFrame(const ImGuiInput& input)
{
    // A frame that was begun but not rendered is dropped first. That also puts the outer context
    // back; otherwise the next line would record this backend's own context as the previous one.
    if (mInFrame)
        discardFrame();
    mPreviousContext = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(mContext);
    // The setters do not write to the registry themselves, so a choice made during a frame is
    // stored here at the start of the next.
    saveSettings(mPrefix);
    feedInput(input);

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(mDisplayWidth), float(mDisplayHeight));
    // One clock for every backend of the process, started by the first frame.
    static TTimer sFrameClock;
    static bool sClockStarted = false;
    // The first frame has nothing to measure from and takes a sixtieth of a second.
    float dt = sClockStarted ? sFrameClock.elapsedSeconds() : 1.0f / 60.0f;
    sFrameClock.reset();
    sClockStarted = true;
    // The library requires a positive step, so two frames within one tick of the clock get a tenth
    // of a millisecond.
    io.DeltaTime = dt > 0.0f ? dt : 1.0e-4f;

    if (mPlacementRequested) {
        const ImGuiCond all = ImGuiCond_Always | ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
        // The library clears these flags once a placement has been applied, after which a call
        // with a condition such as ImGuiCond_Once is ignored. Setting them again lets the next
        // placement call move a window that is already known.
        for (ImGuiWindow* window : mContext->Windows) {
            window->SetWindowPosAllowFlags = all;
            window->SetWindowSizeAllowFlags = all;
        }
        mPlacementRequested = false;
    }
    // Must come before NewFrame, which locks the atlas and expects it to be built.
    if (mFontsRequested) {
        loadFonts();
        createFontTexture();
        mFontsRequested = false;
    }
    ImGui::NewFrame();
    mInFrame = true;
}

void ImGuiBackend::discardFrame()
{
    if (!mInFrame)
        return;
    // UI code may have switched contexts since newFrame, so this one is selected again before its
    // frame is ended.
    ImGui::SetCurrentContext(mContext);
    ImGui::EndFrame();
    mInFrame = false;
    ImGui::SetCurrentContext(mPreviousContext);
}

void ImGuiBackend::render(TFbo* target)
{
    // Cleared before the early returns, so that a call that draws nothing reports zero.
    mLastDrawCount = 0;
    if (!mInFrame)
        return;
    ImGui::SetCurrentContext(mContext);
    // Also ends the library's frame, so no EndFrame is needed here, and mInFrame can be cleared
    // before the early return below.
    ImGui::Render();
    mInFrame = false;
    ImDrawData* data = ImGui::GetDrawData();
    const float fbWidth = data ? data->DisplaySize.x * data->FramebufferScale.x : 0.0f;
    const float fbHeight = data ? data->DisplaySize.y * data->FramebufferScale.y : 0.0f;
    // Covers a display without area as well as a frame without vertices. The frame has already
    // ended, so only the context is left to restore.
    if (!data || fbWidth < 1.0f || fbHeight < 1.0f || !mRenderer || !mPipeline || data->TotalVtxCount == 0) {
        ImGui::SetCurrentContext(mPreviousContext);
        return;
    }

    const float L = data->DisplayPos.x, R = L + data->DisplaySize.x;
    const float T = data->DisplayPos.y, B = T + data->DisplaySize.y;
    TMat4 projection;
    memset(projection.m, 0, sizeof projection.m);
    // Maps the display rectangle to clip space with y up. For 1920 x 1080 at the origin, x = 960
    // gives 960 * 2 / 1920 - 1 = 0, y = 0 gives 1 and y = 1080 gives -1.
    projection.m[0] = 2.0f / (R - L);
    projection.m[5] = 2.0f / (T - B);
    projection.m[10] = -1.0f;
    projection.m[12] = (R + L) / (L - R);
    projection.m[13] = (T + B) / (B - T);
    projection.m[15] = 1.0f;

    mRenderer->setFbo(target, -1, nullptr);
    mRenderer->setGfxPipeline(mPipeline);
    const auto bindTexture = [this](TTexture* texture) {
        TResourceView view;
        makeTextureSrv(view, texture, false);
        const TResourceViewList list{&view, &view + 1};
        mRenderer->setGfxResources(1, &list);
    };
    // The font texture is bound at the start of every command; a command with another texture
    // binds its own and then puts the font back.
    bindTexture(mFontTexture);

    const ImVec2 scale = data->FramebufferScale;
    for (int n = 0; n < data->CmdListsCount; n++) {
        const ImDrawList* list = data->CmdLists[n];
        // The list's vertices and indices for this frame: transient memory, so steady frames
        // allocate nothing of their own.
        const uint32_t vertexBytes = uint32_t(list->VtxBuffer.Size) * uint32_t(sizeof(ImDrawVert));
        const uint32_t indexBytes = uint32_t(list->IdxBuffer.Size) * uint32_t(sizeof(ImDrawIdx));
        TTransientAlloc vertices, indices;
        mRenderer->allocTransient(&vertices, vertexBytes, 4);
        mRenderer->allocTransient(&indices, indexBytes, 4);
        // A list that gets no memory is left out, and the other lists are still drawn.
        if (!vertices.cpu || !indices.cpu)
            continue;
        memcpy(vertices.cpu, list->VtxBuffer.Data, vertexBytes);
        memcpy(indices.cpu, list->IdxBuffer.Data, indexBytes);
        TVertexBufferView vertexView;
        vertexView.buffer = vertices.buffer;
        vertexView.offset = vertices.offset;
        vertexView.size = vertexBytes;
        vertexView.stride = sizeof(ImDrawVert);
        TIndexBufferView indexView;
        indexView.buffer = indices.buffer;
        indexView.offset = indices.offset;
        indexView.size = indexBytes;
        // The index width is a build setting of the library, 16 bits by default, so it is taken
        // from the type.
        indexView.indexType = sizeof(ImDrawIdx) == 2 ? TIndexBufferView::kIndex16 : TIndexBufferView::kIndex32;
        mRenderer->setVertexBufferView(&vertexView);
        mRenderer->setIndexBufferView(&indexView);

        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback)
                continue;  // no user callbacks are registered by this backend
            // ClipRect holds left, top, right and bottom in display coordinates; taking off the
            // display origin and scaling gives framebuffer pixels.
            const float x0 = (cmd.ClipRect.x - L) * scale.x, y0 = (cmd.ClipRect.y - T) * scale.y;
            const float x1 = (cmd.ClipRect.z - L) * scale.x, y1 = (cmd.ClipRect.w - T) * scale.y;
            if (x1 <= x0 || y1 <= y0)
                continue;
            // Allocated anew for each draw, because the flip flag can differ from one command to
            // the next.
            auto* constants = static_cast<ImguiBuffer*>(mRenderer->allocGfxConstants(0, sizeof(ImguiBuffer)));
            if (!constants)
                continue;
            constants->mubMvpMatrix = projection;
            constants->mubNeedTexCoordFlip = TVec4(0.0f, 0.0f, 0.0f, 0.0f);
            TTexture* texture = static_cast<TTexture*>(cmd.TextureId);
            // Only a texture supplied by UI code can be flipped; the font atlas is uploaded from
            // top-down pixels and keeps the flag at zero.
            const bool ownTexture = texture && texture != mFontTexture;
            if (ownTexture) {
                bindTexture(texture);
                constants->mubNeedTexCoordFlip.x = mRenderer->getD3DConventions() ? 0.0f : 1.0f;
            }
            // The scissor is counted from the bottom edge, so top and bottom change places: with a
            // height of 1080, a clip from 100 to 300 becomes 780 to 980.
            mRenderer->setScissor(int(x0), int(fbHeight - y1), int(x1), int(fbHeight - y0));
            // The index offset counts within this list's own buffer, bound above. No vertex offset
            // is passed: the backend does not announce support for one, so the library leaves it
            // at zero.
            mRenderer->drawIndexed(cmd.ElemCount, 1, cmd.IdxOffset);
            mLastDrawCount++;
            if (ownTexture)
                bindTexture(mFontTexture);
        }
    }
    mRenderer->resetScissor();
    ImGui::SetCurrentContext(mPreviousContext);
}

// ---- Placement --------------------------------------------------------------------------------

bool comboOfValues(const char* label, int32_t* index, const float* values, int32_t count, const char* format)
{
    // Stays empty when the index is out of range, so the box then shows no choice.
    char preview[64] = {};
    if (*index >= 0 && *index < count)
        snprintf(preview, sizeof preview, format, double(values[*index]));
    bool changed = false;
    if (ImGui::BeginCombo(label, preview)) {
        for (int32_t i = 0; i < count; i++) {
            char text[64];
            snprintf(text, sizeof text, format, double(values[i]));
            // The position serves as the ID, so two values that print the same text under the
            // format remain separate entries.
            ImGui::PushID(i);
            if (ImGui::Selectable(text, i == *index)) {
                // Compared before the index is overwritten; picking the entry that is already
                // chosen counts as no change.
                changed = i != *index;
                *index = i;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

float getUiScale()
{
    if (!ImGui::GetCurrentContext())
        return 1.0f;
    // This is the layout size that newFrame sets, not the window size behind the automatic scale,
    // and it applies whatever the scale type is.
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const float h = size.y / 1080.0f, w = size.x / 1920.0f;
    return h < w ? h : w;
}

void setNextWindowPosScaled(float x, float y, int condition, float pivotX, float pivotY)
{
    const float s = getUiScale();
    // On a 1280 x 720 display the scale is 2/3, so 960, 540 becomes 640, 360. The pivot is a
    // fraction of the window's own size and is not scaled.
    ImGui::SetNextWindowPos(ImVec2(x * s, y * s), condition, ImVec2(pivotX, pivotY));
}

void setNextWindowSizeScaled(float width, float height, int condition)
{
    const float s = getUiScale();
    // A zero on one axis stays zero under any scale, which the library takes as a request to fit
    // that axis to the content.
    ImGui::SetNextWindowSize(ImVec2(width * s, height * s), condition);
}
