// TCostAccount: the one account of memory held by what mods and levels bring in. A file of a few
// bytes may declare gigabytes (an image's header, a sound's length, a model's extent), so every
// loader of outside input asks the account before it decodes or builds: it reads the declared
// size with the code that will do the work, turns it into the bytes the result will hold, and
// admits them. There is one account per owner (a mod's id; kLevelOwner for the level's own
// content) and one for all owners together; a charge must fit both. Freeing the resource
// releases its bytes. Accounts live for the run; any thread (counts are atomic, the registry is
// locked).
//
// Whoever runs outside input - a mod's script, a level's load - sets the account it is charged
// to for the running thread, so that loaders deep below need no parameter:
//
//   TChargeTo charge(TCostAccount::of(mod.id));                 // around a script call or a load
//   ...
//   TCostAccount* account = TCostAccount::current();           // null: the game's own work
//   if (account && !account->admit(bytes, path, "2048 x 2048 pixels")) return false;  // WARNING logged
//   ...
//   account->release(bytes);                                   // when the result is freed
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tstring.h"

class TCostAccount {
public:
    // What an owner may hold, and all owners together, unless a test sets otherwise.
    static constexpr int64_t kDefaultOwnerLimit = int64_t(256) << 20;
    static constexpr int64_t kDefaultAllLimit = int64_t(1) << 30;
    // The owner name of the level's own content (no mod's id is empty).
    static const char* const kLevelOwner;

    // The owner's account, made on first use; the level's; the one of all owners together.
    static TCostAccount& of(const TString& owner);
    static TCostAccount& level();
    static TCostAccount& all();
    // The account the running thread's work is charged to (TChargeTo); null when none is set.
    static TCostAccount* current();

    // The limit of every owner's account, those made already and those made later, and of the
    // account of all (tests lower them; 0 or below restores the default).
    static void setOwnerLimit(int64_t bytes);
    static void setAllLimit(int64_t bytes);
    static int64_t ownerLimit();

    const TString& owner() const { return mOwner; }
    int64_t held() const { return mHeld.load(std::memory_order_relaxed); }
    int64_t limit() const;

    // Whether admit(bytes) would charge now (for a caller that must do other work first).
    bool hasRoom(int64_t bytes) const;
    // Charges the bytes to this account and to all when both stay within their limits and
    // returns true; otherwise charges nothing and returns false after one WARNING naming `what`
    // (the file), what it `declared` and the bound (repeats of one refusal are counted, not
    // repeated). A negative size (one the decoder could not state) is refused the same way.
    // With `refusal` given, the text is put there and the caller logs it instead.
    bool admit(int64_t bytes, const TString& what, const TString& declared, TString* refusal = nullptr);
    // Gives back bytes admitted before (never below zero).
    void release(int64_t bytes);

    TCostAccount(const TCostAccount&) = delete;
    TCostAccount& operator=(const TCostAccount&) = delete;

private:
    explicit TCostAccount(const TString& owner) : mOwner(owner) {}
    friend struct TCostAccounts;

    TString mOwner;
    std::atomic<int64_t> mHeld{0};
};

// Charges the running thread's work to an account for the life of a block; blocks nest, the
// inner one wins until it ends. A null account means the game's own work (nothing is charged).
class TChargeTo {
public:
    explicit TChargeTo(TCostAccount* account);
    explicit TChargeTo(TCostAccount& account) : TChargeTo(&account) {}
    ~TChargeTo();
    TChargeTo(const TChargeTo&) = delete;
    TChargeTo& operator=(const TChargeTo&) = delete;

private:
    TCostAccount* mPrevious;
};
