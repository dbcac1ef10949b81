// The PROS mod service: the paged list of subscribed mods, the browse list's filter, the selected
// mod, and the single-mod requests (details, subscribe, unsubscribe, rate).
#include "platform/pros/pros_client.h"

#include <cstring>

#include "tlib/base/tthread.h"

namespace {

// The subscribed-mods search asks for mods of kind 2 only.
const int32_t kSubscribedKinds[1] = {2};
// Only the first request sets the page size; later pages reuse the request the SDK returns in
// page->next.
const uint16_t kPageSize = 100;

// SDK strings may be null; this turns them into empty text before they reach a TString.
const char* textOr(const char* text)
{
    return text ? text : "";
}

// The text of the first entry of a localised list; empty when the list is.
TString firstText(const ProsSdkLocalizedText* list, uint64_t count)
{
    return count > 0 && list ? TString(textOr(list[0].text)) : TString();
}

// Fills the fields that list entries and details share. The details flag picks the icon and leaves
// size at 0, because fillDetails gives the size as formatted text instead.
void fillInfo(ProsModInfo& info, const ProsSdkModRecord& r, bool details)
{
    info.id = textOr(r.id);
    info.downloadUrl = textOr(r.downloadUrl);
    info.name = textOr(r.name);
    info.icon = textOr(details ? r.detailsIcon : r.listIcon);
    // A null versionId leaves the field as it was, unlike the strings above, which become empty.
    if (r.versionId)
        info.versionId = r.versionId;
    info.size = details ? 0 : int32_t(uint32_t(uint64_t(r.downloadSize)));
    info.likes = r.likes;
    info.subscribed = r.subscribed;
    // Rating 1 means liked, the same value rateMod sends for a like.
    info.liked = r.rating == 1;
}

// Fills the shared part through fillInfo, then the fields that only the details have. The strings
// are taken from the record here, so callers release it only afterwards.
void fillDetails(ProsModDetails& d, const ProsSdkModRecord& r)
{
    fillInfo(d, r, true);
    // The first image is preferred; a mod without images shows its list icon.
    d.image = r.imageCount > 0 && r.images ? TString(textOr(r.images[0])) : TString(textOr(r.listIcon));
    d.author = textOr(r.author);
    d.category = TString();
    for (uint64_t i = 0; i < r.tagCount && r.tags; i++) {
        // The separator goes before each tag but the first, so tags A, B and C give "A, B, C".
        if (i > 0)
            d.category += ", ";
        d.category += textOr(r.tags[i].name);
    }
    // "NONE" stands for a mod with no type at all; a type whose text is null gives empty text
    // instead.
    d.type = r.typeCount > 0 ? firstText(r.types, r.typeCount) : TString("NONE");
    d.shortDescription = firstText(r.shortDescriptions, r.shortDescriptionCount);
    d.longDescription = firstText(r.longDescriptions, r.longDescriptionCount);
    d.createDate = formatLocalTime(r.createTime);
    d.updateDate = formatLocalTime(r.updateTime);
    // Bytes to megabytes of 1024 * 1024: 1572864 bytes read "1.50 MB".
    d.downloadSize = TString::format("%.2f MB", double(float(double(r.downloadSize) / 1024.0 / 1024.0)));
    d.views = TString::format("%d", r.views);
    d.versionNumber = textOr(r.versionNumber);
}

// Quicksort with the middle entry as pivot; ranges of at most 64 entries by insertion sort,
// which keeps equal keys in list order.
template <typename Less>
void sortMods(ProsModInfo* items, int32_t count, Less less)
{
    while (count > 64) {
        // The pivot is parked at index 0. The scans and swaps below start at index 1, so the
        // reference to it stays valid until the loop ends.
        std::swap(items[0], items[count / 2]);
        const ProsModInfo& pivot = items[0];
        int32_t i = 1;
        int32_t j = count - 1;
        for (;;) {
            // Both scans stop at keys equal to the pivot. Many equal keys, such as mods with the
            // same number of likes, are thereby shared between the sides instead of all landing on
            // one.
            while (i <= j && less(items[i], pivot))
                i++;
            while (i <= j && less(pivot, items[j]))
                j--;
            if (i >= j)
                break;
            std::swap(items[i], items[j]);
            i++;
            j--;
        }
        // Puts the pivot at its final index j: nothing before it sorts after it, and nothing
        // behind it sorts before it. Neither side includes it again.
        std::swap(items[0], items[j]);
        // Recurse into the smaller side, loop on the larger one.
        if (j < count - j - 1) {
            // With count 100 and j 30, the 30 entries on the left are sorted by recursion and the
            // loop goes on with the 69 behind the pivot. Recursing into the smaller side keeps the
            // depth logarithmic.
            sortMods(items, j, less);
            items += j + 1;
            count -= j + 1;
        } else {
            sortMods(items + j + 1, count - j - 1, less);
            count = j;
        }
    }
    // Also handles short input: with 0 or 1 entries the loop does not run. The strict comparison
    // stops at an equal key, so equal entries do not pass each other.
    for (int32_t k = 1; k < count; k++) {
        ProsModInfo moving = std::move(items[k]);
        int32_t at = k;
        while (at > 0 && less(moving, items[at - 1])) {
            items[at] = std::move(items[at - 1]);
            at--;
        }
        items[at] = std::move(moving);
    }
}

// What a page request keeps until its answer: the request itself (the SDK reads it later) and how
// many mods the list has taken so far.
struct PageContext {
    ProsSdkSearchRequest request;
    int32_t count;
};

// Carries the caller's callback and user pointer through the SDK, whose callbacks take plain
// function pointers and so cannot capture.
struct ModContext {
    void* user;
    ProsClient::ModDone done;
};

// Owns id, a copy made by copyText and freed by the destructor, so a context must not be copied.
// The copy lets the completion name the mod after the caller's string has gone.
struct ResultContext {
    void* user;
    ProsClient::ResultDone done;
    char* id;
    bool subscribe;
    ~ResultContext() { delete[] id; }
};

// The rating record lives inside the context because the SDK is given its address; its modId
// points at the id owned here.
struct RateContext {
    void* user;
    ProsClient::ResultDone done;
    char* id;
    ProsSdkRating rating;
    ~RateContext() { delete[] id; }
};

char* copyText(const TString& text)
{
    const size_t n = size_t(text.length());
    char* copy = new char[n + 1];
    // The extra byte copies the closing zero as well.
    memcpy(copy, text.c_str(), n + 1);
    return copy;
}

// Takes the place of a null callback, so the completions can call done without testing it.
void noResult(bool ok, void* user)
{
    (void)ok;
    (void)user;
}

} // namespace

// ---- The subscribed list ------------------------------------------------------------------------

bool ProsClient::refreshSubscribedMods()
{
    // Empties the list, marks it not ready and asks for the first page; onSubscribedPage requests
    // the rest. True only means that the request started, so callers wait for
    // isSubscribedListReady().
    ProsClient* c = instance();
    if (!c)
        return false;
    ProsSdkSearchRequest request;
    // Clears the filter fields that are not set below, so that the SDK reads no leftover stack
    // bytes.
    memset(&request, 0, sizeof request);
    request.pageSize = kPageSize;
    request.kinds = kSubscribedKinds;
    request.kindCount = 1;
    request.subscribedOnly = true;
    c->m_subscribedMods.ready = false;
    c->m_subscribedMods.mods.clear();
    // The request is copied to the heap because the local one is gone when this function returns.
    PageContext* context = new PageContext{request, 0};
    if (prosdk_mods_get_mods_by_search_filter(c->m_userHandle, &context->request, context, onSubscribedPage) != 0) {
        // A request that did not start gets no answer, so the context is freed here. The list
        // stays empty and not ready.
        delete context;
        return false;
    }
    return true;
}

// Handles one page and asks for the next, until there is no continuation. Each page has its own
// context, freed at the end. An error ends the chain with ready still false.
void ProsClient::onSubscribedPage(void* context, int32_t error, const ProsSdkModListPage* page)
{
    PageContext* pc = static_cast<PageContext*>(context);
    ProsClient* c = instance();
    if (c && error == 0 && page) {
        ModList& list = c->m_subscribedMods;
        // The running count spans pages and is capped by the total: with a total of 150, a first
        // page of 100 leaves room for at most 50 more.
        for (int64_t i = 0; i < page->count && pc->count < page->total; i++) {
            ProsModInfo info;
            fillInfo(info, page->mods[i], false);
            list.mods.push(info);
            pc->count++;
        }
        if (page->next && page->next->continuation != 0) {
            list.ready = false;
            if (pc->count == 0)
                list.mods.clear();
            // Copies the follow-up request out of the page before the page is released below, and
            // carries the count on.
            PageContext* next = new PageContext{*page->next, pc->count};
            if (prosdk_mods_get_mods_by_search_filter(c->m_userHandle, &next->request, next, onSubscribedPage) != 0)
                delete next;
        } else {
            list.ready = true;
        }
    }
    // The page belongs to the SDK and is given back whatever the error was, after its last use.
    if (page)
        prosdk_mods_mod_list_result_release(page);
    delete pc;
}

bool ProsClient::isSubscribedListReady()
{
    ProsClient* c = instance();
    return c && c->m_subscribedMods.ready;
}

TArray<ProsModInfo> ProsClient::getSortedSubscribedMods()
{
    TArray<ProsModInfo> mods;
    if (ProsClient* c = instance())
        mods = c->m_subscribedMods.mods;
    // Sorts a copy, fewest likes first; the client's own list keeps the order in which the mods
    // arrived.
    sortMods(mods.data(), mods.count(), [](const ProsModInfo& a, const ProsModInfo& b) { return a.likes < b.likes; });
    return mods;
}

// ---- Browsing and the selected mod --------------------------------------------------------------

TArray<ProsModInfo> ProsClient::getFilteredMods()
{
    TArray<ProsModInfo> mods;
    ProsClient* c = instance();
    if (!c)
        return mods;
    // An empty search text matches every mod. Both conditions must hold, and the sort by strcmp
    // compares bytes, which puts "Zoo" before "apple".
    const ProsModFilter& filter = c->m_modFilter;
    for (const ProsModInfo& mod : c->m_browseMods.mods) {
        if (!filter.search.isEmpty() && !mod.name.contains(filter.search))
            continue;
        if (filter.subscribedOnly && !mod.subscribed)
            continue;
        mods.push(mod);
    }
    sortMods(mods.data(), mods.count(),
             [](const ProsModInfo& a, const ProsModInfo& b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    return mods;
}

// Gives direct access to the client's list, the one getFilteredMods reads, so changes through the
// pointer show in the next filtered result. Null without a client.
TArray<ProsModInfo>* ProsClient::browseList()
{
    ProsClient* c = instance();
    return c ? &c->m_browseMods.mods : nullptr;
}

bool ProsClient::setModFilter(const ProsModFilter& filter)
{
    ProsClient* c = instance();
    if (!c)
        return false;
    c->m_modFilter = filter;
    return true;
}

bool ProsClient::selectMod(const TString& id)
{
    ProsClient* c = instance();
    if (!c)
        return false;
    // Resets the whole record first, so no field of the previously selected mod remains beside the
    // new id.
    c->m_selectedMod = ProsModDetails();
    c->m_selectedMod.id = id;
    return true;
}

ProsModDetails ProsClient::getSelectedMod()
{
    ProsClient* c = instance();
    return c ? c->m_selectedMod : ProsModDetails();
}

// ---- Single-mod requests ------------------------------------------------------------------------

void ProsClient::getMod(const TString& id, void* user, ModDone done)
{
    // Reports through done on every path, also when there is no client or the request does not
    // start; in those cases done runs before this function returns. It is called without a null
    // test, so it must be set.
    ProsClient* c = instance();
    if (c) {
        ModContext* context = new ModContext{user, done};
        auto onMod = [](void* ctx, int32_t error, const ProsSdkModRecord* mod) {
            ModContext* mc = static_cast<ModContext*>(ctx);
            ProsModDetails details;
            if (error == 0 && mod) {
                fillDetails(details, *mod);
                mc->done(true, details, mc->user);
            } else {
                mc->done(false, details, mc->user);
            }
            if (mod)
                prosdk_mods_mod_item_release(mod);
            delete mc;
        };
        if (prosdk_mods_get_mod(c->m_userHandle, id.c_str(), context, onMod) == 0)
            return;
        delete context;
    }
    // Reached without a client or after a failed start, never after a request that is under way.
    done(false, ProsModDetails(), user);
}

void ProsClient::subscribeToMod(const TString& id, void* user, ResultDone done)
{
    ProsClient* c = instance();
    if (!done)
        done = noResult;
    if (!c) {
        done(false, user);
        return;
    }
    ResultContext* context = new ResultContext{user, done, copyText(id), true};
    auto onResult = [](void* ctx, int32_t error) {
        ResultContext* rc = static_cast<ResultContext*>(ctx);
        // The caller hears the result before the lists below change, so code in done that reads
        // them still sees the old state.
        rc->done(error == 0, rc->user);
        // The client is looked up again because it may have gone while the request was running.
        ProsClient* client = instance();
        if (error == 0 && client) {
            const TString modId(rc->id);
            for (ProsModInfo& mod : client->m_browseMods.mods)
                if (mod.id == modId) {
                    mod.subscribed = true;
                    break;
                }
            // The selected mod's record is at hand and can be added to the list directly. For
            // another mod only the id is known, so the whole list is fetched again.
            if (client->m_selectedMod.id == modId) {
                client->m_selectedMod.subscribed = true;
                client->m_subscribedMods.mods.push(static_cast<const ProsModInfo&>(client->m_selectedMod));
            } else {
                refreshSubscribedMods();
            }
        }
        delete rc;
    };
    const char* ids[1] = {context->id};
    if (prosdk_mods_subscribe_to_mod(c->m_userHandle, ids, 1, context, onResult) != 0) {
        delete context;
        done(false, user);
    }
}

// Mirrors subscribeToMod: the caller is told first, then the browse entry, the selected mod and
// the subscribed list are brought in line with the result.
void ProsClient::unsubscribeFromMod(const TString& id, void* user, ResultDone done)
{
    ProsClient* c = instance();
    if (!done)
        done = noResult;
    if (!c) {
        done(false, user);
        return;
    }
    ResultContext* context = new ResultContext{user, done, copyText(id), false};
    auto onResult = [](void* ctx, int32_t error) {
        ResultContext* rc = static_cast<ResultContext*>(ctx);
        rc->done(error == 0, rc->user);
        ProsClient* client = instance();
        if (error == 0 && client) {
            const TString modId(rc->id);
            for (ProsModInfo& mod : client->m_browseMods.mods)
                if (mod.id == modId) {
                    mod.subscribed = false;
                    break;
                }
            if (client->m_selectedMod.id == modId) {
                client->m_selectedMod.subscribed = false;
                TArray<ProsModInfo>& list = client->m_subscribedMods.mods;
                for (int32_t i = 0; i < list.count(); i++)
                    if (list[i].id == modId) {
                        // The loop ends right after the removal, since the index no longer names
                        // the same entry.
                        list.removeAtSwap(i);
                        break;
                    }
            } else {
                refreshSubscribedMods();
            }
        }
        delete rc;
    };
    const char* ids[1] = {context->id};
    if (prosdk_mods_unsubscribe_from_mod(c->m_userHandle, ids, 1, context, onResult) != 0) {
        delete context;
        done(false, user);
    }
}

// Sends 1 for a like and 2 for a dislike. The local lists are not touched, so liked changes only
// when the mod's record is fetched again.
void ProsClient::rateMod(bool like, const TString& id, void* user, ResultDone done)
{
    ProsClient* c = instance();
    if (!done)
        done = noResult;
    if (!c) {
        done(false, user);
        return;
    }
    RateContext* context = new RateContext{user, done, copyText(id), {}};
    // Points at the context's copy, not the caller's string, so it stays valid until the
    // completion deletes the context.
    context->rating.modId = context->id;
    context->rating.rating = like ? 1 : 2;
    auto onResult = [](void* ctx, int32_t error) {
        RateContext* rc = static_cast<RateContext*>(ctx);
        rc->done(error == 0, rc->user);
        delete rc;
    };
    if (prosdk_mods_rate_mod(c->m_userHandle, &context->rating, context, onResult) != 0) {
        delete context;
        done(false, user);
    }
}

void ProsClient::likeMod(const TString& id, void* user, ResultDone done)
{
    rateMod(true, id, user, done);
}

void ProsClient::dislikeMod(const TString& id, void* user, ResultDone done)
{
    rateMod(false, id, user, done);
}
