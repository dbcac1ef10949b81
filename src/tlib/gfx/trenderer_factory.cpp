/*
 * Builds a ready-to-use renderer context from the run's settings, and turns a capability record
 * into log text or a crash report entry. Creation runs in a fixed order: pick the API, construct,
 * configure, initialise, then log the capabilities and start the shader system. Both report
 * functions read only the TRendererCaps passed to them and share one bit-to-name table, so the log
 * and the crash report name the indirect argument kinds alike. Apart from constant name tables,
 * the code here keeps no state between calls.
 */
#include "tlib/gfx/trenderer_factory.h"

#include "tlib/base/tjson.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// Indexed by bit position in TRendererCaps::indirectArgumentKinds, so the order is fixed by the
// mask. A new entry also needs the bound in indirectKindName raised.
const char* const kIndirectKindNames[] = {"Draw", "Draw indexed", "Vertex buffer view", "Index buffer view", "Push CBV"};

const char* indirectKindName(uint32_t bit)
{
    return bit < 5 ? kIndirectKindNames[bit] : "Unknown";
}

const char* flagText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

const char* graphicsApiName(int32_t api)
{
    // The position is the API id. The strings are static, so callers may keep the pointer and must
    // not free it.
    static const char* const kNames[] = {"OpenGL", "D3D12", "GNM", "NVN"};
    return api >= 0 && api < 4 ? kNames[api] : nullptr;
}

TRendererContext* createRendererContext(const TRendererWindow& window, const TRendererSettings& settings)
{
    TLogFlagScope tag(LOG_TAG_RENDER);
    const int32_t api = settings.graphicsApi;
    TRendererContext* context = nullptr;
    if (api == TRendererContext::kApiOpenGL) {
        TLog::print(LOG_INFO, "Graphics API: OpenGL");
        context = new TRendererOpenGL(window);
    } else {
        // Direct3D 12 does not exist on this platform; ids past the table have no name.
        const char* name = graphicsApiName(api);
        if (api == TRendererContext::kApiD3D12)
            TLog::print(LOG_INFO, "Graphics API: D3D12");
        // An id outside the table has a null name, which must not reach %s, so the number is
        // printed: id 2 logs "GNM", while 4 (not given) logs "4".
        if (name)
            TLog::printf(LOG_ERROR, "Selected graphics API %s in not available on this platform\n", name);
        else
            TLog::printf(LOG_ERROR, "Selected graphics API %d in not available on this platform\n", api);
        return nullptr;
    }
    // A requested capturer doesn't stop creation; the error is logged and the context is still
    // made.
    if (settings.frameCapturer != 0)
        TLog::print(LOG_ERROR, "Requested GPU frame capturer is not available");
    // Device type and HDR are set before init() runs. HDR needs both sides: the setting asks for
    // it, and the display's own flag decides the value passed on.
    context->setDeviceType(settings.deviceType);
    if (settings.hdr)
        context->setHdrEnabled(window.displayHdr);
    if (!context->init(&settings)) {
        TLog::print(LOG_ERROR, "Initialization error!!!");
        // Until it is returned, the context belongs to this function, so a failed init must delete
        // it here.
        delete context;
        return nullptr;
    }
    context->createTimestampQueryHeap(512);
    TLog::print(LOG_INFO, formatCapabilityReport(context->getCaps()));
    // Only OpenGL gets this far, as other ids returned null above.
    context->getShaderCache().initShaderSystem(api);
    return context;
}

int32_t gpuVendorFromPciId(uint32_t id)
{
    // Several ids can map to one vendor, as 0x1002 and 0x1022 both give AMD; unlisted ids give
    // GPU_VENDOR_UNKNOWN.
    switch (id) {
    case 0x1002:
    case 0x1022:
        return GPU_VENDOR_AMD;
    case 0x10DE:
        return GPU_VENDOR_NVIDIA;
    case 0x1414:
        return GPU_VENDOR_MICROSOFT;
    case 0x163C:
    case 0x8086:
    case 0x8087:
        return GPU_VENDOR_INTEL;
    default:
        return GPU_VENDOR_UNKNOWN;
    }
}

TString formatCapabilityReport(const TRendererCaps& caps)
{
    TString text("GPU vendor: ");
    text += gpuVendorName(caps.vendor);
    text += "\nIndirect arguments supported:\n";
    if (caps.indirectArgumentKinds == 0) {
        text += "  None\n";
    } else {
        // Walks all 32 bits, so set bits beyond the table still show, each as "Unknown". A mask of
        // 0x9 lists "Draw" and "Index buffer view".
        for (uint32_t bit = 0; bit < 32; bit++) {
            if (caps.indirectArgumentKinds & (1u << bit)) {
                text += "  ";
                text += indirectKindName(bit);
                text += "\n";
            }
        }
    }
    text += TString::format("Bindless support: %s\n", flagText(caps.bindlessSupported));
    text += TString::format("Conservative depth support: %s\n", flagText(caps.conservativeDepthSupported));
    text += TString::format("Compute shader support: %s\n", flagText(caps.computeSupported));
    text += TString::format("Constant buffer alignment: %u\n", caps.constantBufferAlignment);
    text += TString::format("Frame memory alloc max size: %u\n", caps.frameMemoryAllocMaxSize);
    text += TString::format("Wave lane count num: %u\n", caps.waveSize);
    text += TString::format("Wave operations support: %s\n", flagText(caps.waveOperationsSupported));
    text += TString::format("Max 1D texture size: %u\n", caps.maxTextureSize1D);
    text += TString::format("Max 2D texture size: %u\n", caps.maxTextureSize2D);
    text += TString::format("Max 3D texture size: %u\n", caps.maxTextureSize3D);
    text += TString::format("Max cubemap texture size: %u\n", caps.maxCubemapSize);
    text += TString::format("Max array texture layers: %u\n", caps.maxArrayLayers);
    return text;
}

void addGpuToCrashReport(TJson::Element& root, const TRendererCaps& caps)
{
    TJson::Element& gpu = root["GPU"];
    gpu["Vendor"] = TJson::Element(gpuVendorName(caps.vendor));
    // The value's shape varies: the plain string "None" for an empty mask, otherwise a list of
    // names. Whatever reads the report must accept both.
    TJson::Element& kinds = gpu["Indirect arguments supported"];
    if (caps.indirectArgumentKinds == 0) {
        kinds = TJson::Element("None");
    } else {
        for (uint32_t bit = 0; bit < 32; bit++)
            if (caps.indirectArgumentKinds & (1u << bit))
                kinds.push(TJson::Element(indirectKindName(bit)));
    }
    // Flags are stored as booleans here, not as the "true"/"false" text of the log report, and the
    // texture limits appear only in that report.
    gpu["Bindless support"] = TJson::Element(caps.bindlessSupported);
    gpu["Conservative depth support"] = TJson::Element(caps.conservativeDepthSupported);
    gpu["Compute shader support"] = TJson::Element(caps.computeSupported);
    gpu["Constant buffer alignment"] = TJson::Element(int(caps.constantBufferAlignment));
    gpu["Frame memory alloc max size"] = TJson::Element(int(caps.frameMemoryAllocMaxSize));
    gpu["Wave lane count num"] = TJson::Element(int(caps.waveSize));
    gpu["Wave operations support"] = TJson::Element(caps.waveOperationsSupported);
}

TString shaderSourceName(const TString& shaderName, int32_t api)
{
    if (api == TRendererContext::kApiOpenGL)
        return shaderName + ".glsl";
    if (api == TRendererContext::kApiD3D12)
        return TString("hlsl/") + shaderName + ".hlsl";
    // Other ids, such as 2, get the bare name back with no sign of failure.
    return shaderName;
}
