/*
 * Keeps the list of platform users behind bounds-checked lookups, with the null manager creating
 * and deleting the users it lists.
 */
#include "platform/services/user_manager.h"

TUserManager::~TUserManager()
{
    m_users.clear();
}

TUser* TUserManager::getUser(uint8_t index)
{
    return index < m_users.count() ? m_users[index] : nullptr;
}

TUser* TUserManager::getUserForPlayer(uint8_t index)
{
    return getUser(index);
}

TUserManagerNull::~TUserManagerNull()
{
    // The users this manager added are its own.
    for (TUser* user : m_users)
        delete static_cast<User*>(user);
    // Emptied so that the base destructor, which runs next, finds no deleted users.
    m_users.clear();
}

void TUserManagerNull::addLocalUser()
{
    User* user = new User();
    user->userIndex = 0;
    user->controllerIndex = 0;
    m_users.push(user);
}
