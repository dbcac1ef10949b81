/*
 * Keeps downloaded and handed-over textures in a map by name, with a running byte total and a
 * stamp that rises on each use. A lookup of an unknown download address records it in a sorted
 * list, which outlives the cache, and calls the downloader; the completion clears the record and,
 * if the cache still exists, adds the texture. Each add that brings a texture ends in a trim,
 * which walks the entries from the oldest stamp. Textures leave through deferred deletion, and
 * there is no locking.
 */
#include "script/ui/image_cache.h"

#include <algorithm>

#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tgpu_resource.h"

namespace {

ImageCache* gCache = nullptr;
ImageCache::Downloader gDownloader = nullptr;

// Addresses whose download runs, kept sorted: one download per address at a time. It lives
// beside the cache, so a download that ends after the cache was destroyed still finds it.
TArray<TString>& pendingDownloads()
{
    static TArray<TString>* pending = new TArray<TString>();
    return *pending;
}

// Binary search for the first index whose string is not less than the key. It returns count() when
// every string is smaller, so callers check the bound before they compare the element.
int32_t lowerBound(const TArray<TString>& list, const TString& key)
{
    int32_t lo = 0, hi = list.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (strcmp(list[mid].c_str(), key.c_str()) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool isDownloadAddress(const TString& name)
{
    return name.startsWith("https://");
}

}  // namespace

void ImageCache::create()
{
    if (!gCache)
        gCache = new ImageCache();
}

void ImageCache::destroy()
{
    delete gCache;
    gCache = nullptr;
}

ImageCache* ImageCache::get()
{
    return gCache;
}

void ImageCache::setDownloader(Downloader downloader)
{
    gDownloader = downloader;
}

ImageCache::~ImageCache()
{
    for (auto& entry : mEntries)
        deleteTextureDeferred(entry.second.texture);
}

uint64_t ImageCache::textureBytes(const TTexture& texture)
{
    const TTextureDesc& d = texture.desc;
    const TTextureFormatInfo& info = textureFormatInfo(int32_t(d.format));
    // The depth field counts only for 3D textures; other types count as one slice.
    const uint64_t depth = d.type == TTextureDesc::kType3D ? d.depth : 1;
    const uint64_t bits = info.bits;
    if (info.compression == TC_NONE)
        return (uint64_t(d.width) * bits + 7) / 8 * d.height * depth;
    // Compressed formats are stored in whole blocks, so sizes round up. With 4 x 4 blocks at 8
    // bits per pixel, a 10 x 10 texture has 3 x 3 blocks of 16 bytes, which makes 144 bytes.
    const uint64_t bw = info.blockWidth, bh = info.blockHeight;
    const uint64_t blocksX = std::max<uint64_t>((d.width + bw - 1) / bw, 1);
    const uint64_t blocksY = std::max<uint64_t>((d.height + bh - 1) / bh, 1);
    return bh * bits * bw / 8 * blocksX * blocksY * depth;
}

bool ImageCache::isPending(const TString& url) const
{
    const TArray<TString>& pending = pendingDownloads();
    const int32_t at = lowerBound(pending, url);
    return at < pending.count() && pending[at] == url;
}

int64_t ImageCache::stampOf(const TString& name) const
{
    const Entry* e = mEntries.findValue(name);
    return e ? e->stamp : -1;
}

void ImageCache::removePending(const TString& url)
{
    TArray<TString>& pending = pendingDownloads();
    const int32_t at = lowerBound(pending, url);
    if (at < pending.count() && pending[at] == url)
        pending.removeAt(at);
}

TTexture* ImageCache::find(const TString& name)
{
    if (Entry* e = mEntries.findValue(name)) {
        e->stamp = mNextStamp++;
        return e->texture;
    }
    if (isDownloadAddress(name) && !isPending(name)) {
        TArray<TString>& pending = pendingDownloads();
        // The address must be recorded before the downloader runs: the completion may come at
        // once, inside the call, and it removes the record. Recorded afterwards, the address would
        // stay pending and never be downloaded again.
        pending.insertAt(lowerBound(pending, name), name);
        if (gDownloader) {
            gDownloader(name, nullptr, &ImageCache::onDownload);
        } else {
            TTexture* none = nullptr;
            onDownload(false, none, name, nullptr);
        }
    }
    return nullptr;
}

void ImageCache::onDownload(bool ok, TTexture*& texture, const TString& url, void*)
{
    // A failed or empty download leaves no entry: the next lookup starts a new one.
    removePending(url);
    if (ok && gCache)
        gCache->add(url, texture);
}

void ImageCache::add(const TString& name, TTexture*& texture)
{
    if (!texture)
        return;
    // The new size is added before the replaced texture's size is taken off, so the unsigned total
    // does not dip below zero in between.
    mTotalBytes += textureBytes(*texture);
    const int64_t stamp = mNextStamp++;
    Entry* e = mEntries.findValue(name);
    if (!e)
        e = &mEntries.set(name, Entry())->second;
    if (e->texture) {
        mTotalBytes -= textureBytes(*e->texture);
        deleteTextureDeferred(e->texture);
    }
    e->texture = texture;
    e->stamp = stamp;
    // Clearing the caller's slot marks the texture as taken; the cache now owns it. The trim that
    // follows meets it last, since it holds the newest stamp.
    texture = nullptr;
    trim();
}

void ImageCache::trim()
{
    if (mTotalBytes <= kTrimAbove)
        return;
    // Names are copied out of the map because the walk below removes entries from it.
    struct Aged {
        int64_t stamp;
        TString name;
    };
    TArray<Aged> order;
    for (const auto& entry : mEntries)
        order.push({entry.second.stamp, entry.first});
    std::sort(order.begin(), order.end(), [](const Aged& a, const Aged& b) { return a.stamp < b.stamp; });
    // Only downloads are evicted; the walk ends at the end of the list whatever is left.
    for (const Aged& aged : order) {
        if (mTotalBytes <= kTrimTo)
            break;
        if (!isDownloadAddress(aged.name))
            continue;
        Entry* e = mEntries.findValue(aged.name);
        if (!e)
            continue;
        if (e->texture) {
            mTotalBytes -= textureBytes(*e->texture);
            deleteTextureDeferred(e->texture);
        }
        mEntries.remove(aged.name);
    }
}
