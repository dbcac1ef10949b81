// TUserManager: which platform user plays with which controller. The desktop has no platform
// accounts: its TUserManagerNull starts with no users and gains one only when asked for a local
// user. Created and owned by the platform object; the game object caches it. Main thread only
// (the mutex is there for platforms whose users change on other threads).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

struct TUser {
    uint8_t userIndex = 0;
    uint8_t controllerIndex = 255;  // 255: no controller
    TString name = "$USER_NAME";
    uint64_t platformValue = 0;
};

class TUserManager {
public:
    // The operations keep their order; implementations rely on it.
    // Empties the list; the users themselves belong to the platform layer that made them.
    virtual ~TUserManager();
    // The user at that list position; null past the end.
    virtual TUser* getUser(uint8_t index);
    virtual TUser* getUserForPlayer(uint8_t index);
    virtual void addLocalUser() = 0;

private:
    virtual void reservedSlot4() {}
    virtual void reservedSlot5() {}

protected:
    TMutex m_lock;
    TArray<TUser*> m_users;
};

class TUserManagerNull : public TUserManager {
public:
    struct User : TUser {};

    ~TUserManagerNull() override;
    // Appends a user with index 0, controller 0 and the name "$USER_NAME".
    void addLocalUser() override;
};
