// ImageCache: the process-wide store of UI images that come from no file - pictures downloaded
// from "https://" addresses (mod previews) and images the platform services hand over (the
// account-link QR code). Downloaded pictures are bounded by size: past 640 MiB of texture data
// the least recently used downloads go until 320 MiB remain; other images stay until the cache
// is destroyed. The game object creates the one cache and destroys it (create, destroy);
// downloads complete on the main thread through the downloader it sets. Main thread only.
//
//   ImageCache::create();
//   TTexture* t = ImageCache::get() ? ImageCache::get()->find(url) : nullptr; // starts a download
//   ImageCache::destroy();
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

struct TTexture;

class ImageCache {
public:
    // Trimming starts above kTrimAbove bytes and stops at kTrimTo or below.
    static constexpr uint64_t kTrimAbove = 671088639;
    static constexpr uint64_t kTrimTo = 335544320;

    // The completion of a download: success, the decoded texture (taken by clearing the slot;
    // one left there the caller releases), the address and the user value.
    using DownloadDone = void (*)(bool ok, TTexture*& texture, const TString& url, void* user);
    // Starts a download and calls done on the main thread, possibly at once.
    using Downloader = void (*)(const TString& url, void* user, DownloadDone done);

    static void create();
    // Queues every texture for deferred deletion and clears the global pointer.
    static void destroy();
    // The cache, or null outside the game object's life.
    static ImageCache* get();
    // Where downloads go; null (the default) fails every download at once, as an offline
    // service does.
    static void setDownloader(Downloader downloader);

    // The texture of a name, refreshing its stamp; for an "https://" address not cached and
    // not being downloaded, starts the download. Null when not cached.
    TTexture* find(const TString& name);
    // Takes the texture (the slot becomes null); a null texture is ignored.
    void add(const TString& name, TTexture*& texture);
    void trim();

    // Mip-0 bytes of a texture as the cache counts them.
    static uint64_t textureBytes(const TTexture& texture);

    uint64_t totalBytes() const { return mTotalBytes; }
    int32_t count() const { return mEntries.count(); }
    bool isPending(const TString& url) const;
    int64_t stampOf(const TString& name) const;

private:
    struct Entry {
        TTexture* texture = nullptr;
        int64_t stamp = 0;
    };

    ImageCache() = default;
    ~ImageCache();
    static void onDownload(bool ok, TTexture*& texture, const TString& url, void* user);
    static void removePending(const TString& url);

    uint64_t mTotalBytes = 0;
    THashMap<TString, Entry> mEntries;
    int64_t mNextStamp = 0;
};
